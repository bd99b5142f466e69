// TfrmStatus, the service monitor window on Qt 6 Widgets: version, service state with
// Start and Stop, the WebAdmin link and Reset, refreshed every 100 ms. Everything it
// decides comes from TStatusLogic; everything it asks of the desktop (message boxes,
// the browser, the reset process) goes through TMonitorDesktop so a test can watch it.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "monitor/StatusLogic.h"

class QFrame;
class QGroupBox;
class QPushButton;
class QTimer;
class TSvcControlQuery;

// The desktop as the window uses it.
struct TMonitorDesktop {
  // A warning box, caption "Warning".
  std::function<void(const std::string&)> Warn;
  // A question box, caption "Question", Yes and No; true on Yes.
  std::function<bool(const std::string&)> Ask;
  // Opens an address in the user's browser; failures are not reported.
  std::function<void(const std::string&)> OpenUrl;
  // Runs this executable with "/reset" and does not wait for it.
  std::function<void()> RunReset;
};

// Real message boxes (parented to the window), the desktop's browser and a detached
// "/reset" process.
TMonitorDesktop RealDesktop(QWidget* parent);

// A label that reports clicks: the site address acting as a link.
class TLinkLabel final : public QLabel {
 public:
  explicit TLinkLabel(QWidget* parent) : QLabel(parent) {}
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfrmStatus final : public QWidget {
 public:
  // desktop's empty members are filled with the real desktop.
  TfrmStatus(TStatusLogic& logic, TMonitorDesktop desktop = {}, QWidget* parent = nullptr);

  // The controls, as the window's handlers and its tests reach them.
  QFrame* Shape1;
  QLabel* Image1;
  QFrame* Bevel1;
  QLabel* lblVer;
  QGroupBox* GroupBox1;
  QPushButton* cmdStart;
  QPushButton* cmdStop;
  QLabel* Label1;
  QLabel* lblSvcStatus;
  QGroupBox* GroupBox2;
  QLabel* Label2;
  TLinkLabel* lblHttpAddr;
  QPushButton* BitBtn1;  // Close
  QPushButton* BitBtn2;  // Reset
  QTimer* tmrUpdate;

  // The warning box of this window (caption "Warning").
  void ShowWarning(const std::string& text) { desktop_.Warn(text); }

  void tmrUpdateTimer();
  void cmdStartClick();
  void cmdStopClick();
  void lblHttpAddrClick();
  void BitBtn1Click();
  void BitBtn2Click();

 private:
  void FormCreate();

  TStatusLogic& logic_;
  TMonitorDesktop desktop_;
};

// The pictures drawn for this product: the top band's emblem (240 x 60) and the glyphs
// of Close and Reset (16 x 16).
QPixmap DrawBandPicture();
QIcon DrawCloseGlyph();
QIcon DrawResetGlyph();

// Lets service control show its warnings in the window's boxes and keep the window
// painting and its timer updating while Start or Stop waits.
void AttachServiceQuery(TfrmStatus& window, TSvcControlQuery& service);

// Runs the window until it is closed and returns the exit code, or nothing when no
// display can be opened (the caller then prints the status instead). Sets the service
// query's warning sink to real boxes and its wait to keep the window painting.
std::optional<int> RunStatusWindow(int argc, char** argv, TStatusLogic& logic,
                                   TSvcControlQuery& service);

// An error that ends the monitor before its window exists (the settings cannot be
// read), shown in a box where there is a display; the caller also reports it on
// standard error and ends with exit code 1.
void ShowMonitorError(int argc, char** argv, const std::string& text);

// The platform plugins to try, in order, for this environment, ending in "minimal" so a
// display that cannot be opened falls back instead of aborting; nothing when there is
// no display to try at all.
std::optional<std::string> MonitorPlatformList();
