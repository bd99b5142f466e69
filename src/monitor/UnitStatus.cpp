// TfrmStatus, the service monitor window (see UnitStatus.h).
#include "monitor/UnitStatus.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <memory>
#include <vector>

#include "monitor/ServiceQuery.h"
#include "platform/System.h"

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8; every text this file
// passes to Qt goes through it.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Sizes and places are those of the window at 96 dots per inch; Qt scales them.
constexpr int kClientWidth = 386;
constexpr int kClientHeight = 326;

}  // namespace

// Calls the base handler first so QLabel keeps its own release handling, then fires OnClick only
// for a left-button release that ends inside the label. Pressing on the link and dragging off
// before releasing does not count, and an unset OnClick is skipped.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
    OnClick();
}

// Each lambda keeps the parent pointer by value, so the returned desktop must not be used once
// that widget is gone; the constructor passes the window itself, so the boxes belong to it.
TMonitorDesktop RealDesktop(QWidget* parent) {
  TMonitorDesktop d;
  d.Warn = [parent](const std::string& text) {
    QMessageBox::warning(parent, Q(kWarningCaption), Q(text));
  };
  d.Ask = [parent](const std::string& text) {
    return QMessageBox::question(parent, Q(kQuestionCaption), Q(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  d.OpenUrl = [](const std::string& address) { QDesktopServices::openUrl(QUrl(Q(address))); };
  // The reset process is not waited on, and it keeps running if the monitor closes first.
  d.RunReset = [] { QProcess::startDetached(Q(platform::ExecutablePath()), {"/reset"}); };
  return d;
}

// ---- pictures -------------------------------------------------------------------------

QPixmap DrawBandPicture() {
  // Same size as Image1's geometry, so the picture fills the label without scaling.
  QPixmap pix(240, 60);
  // White so the picture blends into the white band of Shape1 behind it.
  pix.fill(Qt::white);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);

  // A dial with a needle inside a ring of net meshes: what the product does, counting
  // what it hauls in from the wire.
  const QPointF c(30, 30);
  p.setPen(QPen(QColor(0x1f, 0x4e, 0x79), 3));
  p.setBrush(QColor(0xe8, 0xf1, 0xf8));
  p.drawEllipse(c, 25, 25);
  p.setPen(QPen(QColor(0x6f, 0x9f, 0xc8), 1));
  for (int i = -2; i <= 2; ++i) {
    p.drawLine(QPointF(c.x() + i * 9, c.y() - 22 + (i * i)), QPointF(c.x() + i * 9, c.y() + 22 - (i * i)));
    p.drawLine(QPointF(c.x() - 22 + (i * i), c.y() + i * 9), QPointF(c.x() + 22 - (i * i), c.y() + i * 9));
  }
  QPainterPath arc;
  // Moving to the arc's start first keeps arcTo from drawing a straight line in from the path's
  // origin at (0, 0).
  arc.arcMoveTo(QRectF(c.x() - 18, c.y() - 18, 36, 36), 200);
  // Starts at 200° and sweeps -220°, which Qt draws clockwise, over the top of the dial to -20°.
  arc.arcTo(QRectF(c.x() - 18, c.y() - 18, 36, 36), 200, -220);
  // No brush, so the open arc is stroked only and not filled as a closed shape.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0xe0, 0x8a, 0x1e), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(arc);
  p.setPen(QPen(QColor(0xc0, 0x30, 0x20), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c, QPointF(c.x() + 13, c.y() - 11));
  // The hub is drawn after the needle so it covers the needle's base.
  p.setBrush(QColor(0x1f, 0x4e, 0x79));
  p.setPen(Qt::NoPen);
  p.drawEllipse(c, 3.5, 3.5);

  QFont title("DejaVu Sans", 18, QFont::Bold);
  // The pixel size replaces the point size of 18, so the title stays 26 px tall in the pixmap
  // whatever the screen's resolution.
  title.setPixelSize(26);
  p.setFont(title);
  p.setPen(QColor(0x1f, 0x4e, 0x79));
  // The text box starts at x 64, clear of the dial that ends at x 55, and runs to the pixmap's
  // right edge at 240.
  p.drawText(QRectF(64, 4, 176, 32), Qt::AlignLeft | Qt::AlignVCenter, "Trawlmeter");
  QFont sub("DejaVu Sans", 8);
  sub.setPixelSize(11);
  p.setFont(sub);
  p.setPen(QColor(0x55, 0x60, 0x6b));
  p.drawText(QRectF(66, 36, 174, 18), Qt::AlignLeft | Qt::AlignVCenter, "Internet Reporting");
  return pix;
}

namespace {

// A 32 x 32 pixmap at device pixel ratio 2.0 gives the painter 16 x 16 logical units, so the glyph
// coordinates below run from 0 to 16 but are drawn at twice the resolution.
QPixmap GlyphCanvas() {
  QPixmap pix(32, 32);  // drawn at twice the size, shown at 16 x 16
  // Transparent so the button face shows around the glyph.
  pix.fill(Qt::transparent);
  pix.setDevicePixelRatio(2.0);
  return pix;
}

}  // namespace

QIcon DrawCloseGlyph() {
  // An open door with an arrow leaving through it.
  QPixmap pix = GlyphCanvas();
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x5a, 0x3a, 0x1a), 1.2));
  p.setBrush(QColor(0xb0, 0x7a, 0x40));
  p.drawRect(QRectF(2.5, 1.5, 7, 13));
  p.setBrush(QColor(0x8a, 0x55, 0x25));
  // The leaf is narrower than the 7-unit frame, so the frame's inside shows beside it.
  QPolygonF leaf{{2.5, 1.5}, {6.5, 3.5}, {6.5, 15.5}, {2.5, 14.5}};
  p.drawPolygon(leaf);
  p.setPen(QPen(QColor(0x20, 0x80, 0x30), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // A shaft and two barbs meeting at the tip (14.5, 8), pointing right and past the frame's edge
  // at x 9.5.
  p.drawLine(QPointF(8.5, 8), QPointF(14.5, 8));
  p.drawLine(QPointF(12, 5.5), QPointF(14.5, 8));
  p.drawLine(QPointF(12, 10.5), QPointF(14.5, 8));
  return QIcon(pix);
}

QIcon DrawResetGlyph() {
  // A circular arrow: back to where it started.
  QPixmap pix = GlyphCanvas();
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), 2.2, Qt::SolidLine, Qt::RoundCap));
  QPainterPath arc;
  const QRectF box(2.5, 2.5, 11, 11);
  arc.arcMoveTo(box, 60);
  // Sweeps 280° counter-clockwise from 60° and ends at 340°, leaving an 80° gap at the top right;
  // the triangular head sits at the arc's starting end.
  arc.arcTo(box, 60, 280);
  p.drawPath(arc);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  QPolygonF head{{9.5, 0.3}, {14.2, 3.6}, {9.0, 6.4}};
  p.drawPolygon(head);
  return QIcon(pix);
}

// ---- the window -----------------------------------------------------------------------

TfrmStatus::TfrmStatus(TStatusLogic& logic, TMonitorDesktop desktop, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      logic_(logic),
      desktop_(std::move(desktop)) {
  // Only empty members are filled, so a test can replace one, such as Warn, and keep the real ones
  // for the rest.
  TMonitorDesktop real = RealDesktop(this);
  if (!desktop_.Warn) desktop_.Warn = real.Warn;
  if (!desktop_.Ask) desktop_.Ask = real.Ask;
  if (!desktop_.OpenUrl) desktop_.OpenUrl = real.OpenUrl;
  if (!desktop_.RunReset) desktop_.RunReset = real.RunReset;

  setObjectName("frmStatus");
  setWindowTitle(Q(kMonitorTitle));
  // Fixed size because every control below is placed at absolute coordinates.
  setFixedSize(kClientWidth, kClientHeight);
  // Weight set explicitly, so the controls inside the bold-captioned group boxes do not
  // inherit the bold face.
  QFont font("Tahoma");
  font.setPointSize(8);
  font.setBold(false);
  setFont(font);
  setAutoFillBackground(true);
  setPalette(QApplication::palette("QPushButton"));  // the button-face colour
  QFont bold = font;
  bold.setBold(true);

  // Created first: a sibling made later paints on top of it, so the picture and version label show
  // over the white band.
  Shape1 = new QFrame(this);
  Shape1->setGeometry(0, 0, 386, 77);
  Shape1->setFrameShape(QFrame::NoFrame);
  Shape1->setAutoFillBackground(true);
  QPalette white = Shape1->palette();
  white.setColor(QPalette::Window, Qt::white);
  Shape1->setPalette(white);

  Image1 = new QLabel(this);
  Image1->setGeometry(10, 7, 240, 60);
  Image1->setPixmap(DrawBandPicture());

  Bevel1 = new QFrame(this);
  // Wider than the window on both sides (-4 to 396 against 386), so the sunken line runs edge to
  // edge.
  Bevel1->setGeometry(-4, 76, 400, 2);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);

  // Right-aligned and anchored to the top right: its right edge stays put whatever the
  // width of the text.
  lblVer = new QLabel(this);
  // Its right edge at 376 leaves 10 px of margin, and y 56 to 70 keeps it inside the 77 px white
  // band.
  lblVer->setGeometry(296, 56, 80, 14);
  lblVer->setAlignment(Qt::AlignRight | Qt::AlignTop);
  lblVer->setFont(bold);
  // Translucent so the white band shows through behind the text.
  lblVer->setAttribute(Qt::WA_TranslucentBackground);

  GroupBox1 = new QGroupBox(" Service Status ", this);
  GroupBox1->setGeometry(8, 88, 369, 89);
  GroupBox1->setFont(bold);
  cmdStart = new QPushButton("Start", GroupBox1);
  cmdStart->setGeometry(16, 24, 75, 24);
  cmdStop = new QPushButton("Stop", GroupBox1);
  cmdStop->setGeometry(104, 24, 75, 24);
  Label1 = new QLabel("Status:", GroupBox1);
  Label1->setGeometry(16, 60, 46, 14);
  lblSvcStatus = new QLabel(GroupBox1);
  lblSvcStatus->setGeometry(64, 60, 296, 14);
  // Each child gets the plain font explicitly; otherwise it would inherit the group box's bold
  // font.
  for (QWidget* w : std::vector<QWidget*>{cmdStart, cmdStop, Label1, lblSvcStatus}) w->setFont(font);

  GroupBox2 = new QGroupBox(" WebAdmin ", this);
  GroupBox2->setGeometry(8, 192, 369, 81);
  GroupBox2->setFont(bold);
  Label2 = new QLabel(Q(kWebAdminIntro), GroupBox2);
  Label2->setGeometry(16, 24, 337, 26);
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Underline, blue text and a hand cursor make the plain label look and act like a link.
  lblHttpAddr = new TLinkLabel(GroupBox2);
  lblHttpAddr->setGeometry(16, 48, 337, 16);
  lblHttpAddr->setCursor(Qt::PointingHandCursor);
  QFont link = font;
  link.setUnderline(true);
  lblHttpAddr->setFont(link);
  QPalette blue = lblHttpAddr->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  lblHttpAddr->setPalette(blue);
  Label2->setFont(font);

  BitBtn1 = new QPushButton(DrawCloseGlyph(), "Close", this);
  // Close sits on the right, ending at 377, the group boxes' right edge (8 + 369); Reset sits on
  // the left.
  BitBtn1->setGeometry(302, 288, 75, 24);
  BitBtn2 = new QPushButton(DrawResetGlyph(), "Reset", this);
  BitBtn2->setGeometry(9, 288, 75, 24);

  tmrUpdate = new QTimer(this);
  // Not started here; FormCreate starts it after the first refresh.
  tmrUpdate->setInterval(100);

  // Passing this as the context drops the connection when the window is destroyed.
  QObject::connect(tmrUpdate, &QTimer::timeout, this, [this] { tmrUpdateTimer(); });
  QObject::connect(cmdStart, &QPushButton::clicked, this, [this] { cmdStartClick(); });
  QObject::connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStopClick(); });
  // OnClick is a plain std::function, not a signal, so it is assigned directly.
  lblHttpAddr->OnClick = [this] { lblHttpAddrClick(); };
  QObject::connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  QObject::connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

  // Runs last, once every control and handler exists, because it fills labels and runs the first
  // refresh.
  FormCreate();
}

void TfrmStatus::FormCreate() {
  lblVer->setText(Q(VersionText()));
  lblHttpAddr->setText(Q(logic_.HttpAddress()));
  // Refreshes once at once, so the status text and button states are right before the first 100 ms
  // tick.
  tmrUpdateTimer();
  tmrUpdate->start();
  // Centres the window in the primary screen's available area. With 1920 x 1040 available, the
  // centre (960, 520) minus rect().center() (192, 162) places the window at (768, 358). Without a
  // primary screen the window stays where Qt puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Each tick takes a fresh view from the logic; the window only copies text and enabled states and
// decides nothing itself.
void TfrmStatus::tmrUpdateTimer() {
  const TStatusView view = logic_.Update();
  lblSvcStatus->setText(Q(view.StatusText));
  cmdStart->setEnabled(view.StartEnabled);
  cmdStop->setEnabled(view.StopEnabled);
}

void TfrmStatus::cmdStartClick() { logic_.StartClicked(); }

void TfrmStatus::cmdStopClick() { logic_.StopClicked(); }

// Opens the address the logic reports at the time of the click, not the label's text; any other
// action warns that the service must be running.
void TfrmStatus::lblHttpAddrClick() {
  if (logic_.LinkClicked() == TLinkAction::OpenAddress)
    desktop_.OpenUrl(logic_.HttpAddress());
  else
    desktop_.Warn(kWarnMustBeRunning);
}

void TfrmStatus::BitBtn1Click() { close(); }

// A refusal from the logic warns and stops there. Any other answer asks for confirmation, and only
// Yes starts the reset process.
void TfrmStatus::BitBtn2Click() {
  if (logic_.ResetClicked() == TResetAction::WarnMustBeStopped) {
    desktop_.Warn(kWarnMustBeStopped);
    return;
  }
  if (desktop_.Ask(kAskReset)) desktop_.RunReset();
}

// ---- the role -------------------------------------------------------------------------

void AttachServiceQuery(TfrmStatus& window, TSvcControlQuery& service) {
  // Captures the window by reference, so these hooks must be cleared before the window is
  // destroyed, as RunStatusWindow does after exec.
  service.ShowWarning = [&window](const std::string& text) { window.ShowWarning(text); };
  // Runs pending events, timers and paints included, so the status label keeps changing during a
  // start or stop wait.
  service.ProcessEvents = [] { QCoreApplication::processEvents(); };
}

// Qt tries the semicolon-separated entries in order. With only WAYLAND_DISPLAY and DISPLAY set the
// result is "wayland;xcb;minimal"; with QT_QPA_PLATFORM=xcb it is "xcb;minimal". With none of the
// three set there is nothing to try.
std::optional<std::string> MonitorPlatformList() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset.
    return value != nullptr && *value != '\0';
  };
  std::string list;
  // An explicit platform choice wins, and the display variables are then not consulted.
  if (set("QT_QPA_PLATFORM")) {
    list = std::getenv("QT_QPA_PLATFORM");
  } else {
    if (set("WAYLAND_DISPLAY")) list += "wayland;";
    if (set("DISPLAY")) list += "xcb;";
    if (list.empty()) return std::nullopt;
  }
  // Adds a separator only when the list does not already end in one, so "xcb;" does not become
  // "xcb;;minimal".
  if (!list.empty() && list.back() != ';') list += ';';
  return list + "minimal";
}

namespace {

// The application object with the platform list of MonitorPlatformList; Qt keeps
// references to the argument count and vector for the application's whole life.
class TMonitorApp {
 public:
  // Copies argv into owned strings and appends "-platform <list>", then builds a null-terminated
  // char* array pointing into those strings; args_ is never changed afterwards, so the pointers
  // stay valid.
  TMonitorApp(int argc, char** argv, const std::string& platforms) : args_(argv, argv + argc) {
    args_.push_back("-platform");
    args_.push_back(platforms);
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    // Counts args_, not argv_, whose last entry is the terminating null.
    argc_ = static_cast<int>(args_.size());
    app_ = std::make_unique<QApplication>(argc_, argv_.data());
    QApplication::setApplicationName(Q(kMonitorTitle));
    QApplication::setApplicationDisplayName(Q(kMonitorTitle));
  }
  // False when only the fallback without a display could be loaded.
  bool HasDisplay() const { return QGuiApplication::platformName() != "minimal"; }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  // Declared last so it is destroyed first, while the argument storage it refers to still exists.
  std::unique_ptr<QApplication> app_;
};

}  // namespace

// Returns nothing in two cases: no display variables are set, or only "minimal" could be loaded.
std::optional<int> RunStatusWindow(int argc, char** argv, TStatusLogic& logic,
                                   TSvcControlQuery& service) {
  const auto platforms = MonitorPlatformList();
  if (!platforms) return std::nullopt;
  TMonitorApp app(argc, argv, *platforms);
  if (!app.HasDisplay()) return std::nullopt;

  // Default desktop, so warnings, questions, the browser and reset are the real ones.
  TfrmStatus window(logic);
  AttachServiceQuery(window, service);
  window.show();
  // Returns when the last window closes, here the only window.
  const int code = QApplication::exec();
  // Cleared before the window leaves scope, because ShowWarning holds a reference to it.
  service.ShowWarning = nullptr;
  service.ProcessEvents = nullptr;
  return code;
}

// Builds a short-lived application just for the box. Without a display it returns quietly, and the
// caller's report on standard error stands alone.
void ShowMonitorError(int argc, char** argv, const std::string& text) {
  const auto platforms = MonitorPlatformList();
  if (!platforms) return;
  TMonitorApp app(argc, argv, *platforms);
  if (app.HasDisplay()) QMessageBox::critical(nullptr, Q(kMonitorTitle), Q(text));
}
