// The site's decoding of paths and parameters.
#include "web/WebRequest.h"

#include <gtest/gtest.h>

TEST(WebRequest, DecodesPercentPairsAndPlus) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"/a+b", "/a b"},
      {"/a%20b", "/a b"},
      {"%2e%2E", ".."},
      {"%2B", "+"},            // a decoded "+" is not turned into a blank again
      {"a%00b", "ab"},         // a pair outside 1..255 is dropped, no NUL gets through
      {"a%zzb", "ab"},         // not a number: the pair goes with the "%"
      {"a%4", std::string("a\x04")},
      {"a%", "a"},
      {"%ff", "\xff"},
      {"%5c", "\\"},
      {"plain/text", "plain/text"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUrlText(c.in), c.out) << c.in;
}

TEST(WebRequest, PathIsTheDecodedPartBeforeTheQuery) {
  EXPECT_EQ(DecodeRequestPath("/index.html?x=1"), "/index.html");
  EXPECT_EQ(DecodeRequestPath("/a%3Fb?c?d"), "/a?b");
  EXPECT_EQ(DecodeRequestPath("/"), "/");
}

TEST(WebRequest, ParamsKeepOrderAndMatchNamesWithoutCase) {
  TWebRequest request;
  request.Params = DecodeParams("Port=8080&name=a+b%26c&&flag&port=1&x%3Dy=z");
  ASSERT_EQ(request.Params.size(), 5u);
  EXPECT_EQ(request.Params[1], (std::pair<std::string, std::string>("name", "a b&c")));
  EXPECT_EQ(request.Params[2], (std::pair<std::string, std::string>("flag", "")));
  // The piece is decoded before it is split, so an encoded "=" ends the name.
  EXPECT_EQ(request.Params[4], (std::pair<std::string, std::string>("x", "y=z")));
  EXPECT_EQ(request.Param("PORT"), "8080");  // first match wins
  EXPECT_TRUE(request.HasParam("flag"));
  EXPECT_EQ(request.Param("missing"), "");
  EXPECT_FALSE(request.HasParam("missing"));
  EXPECT_TRUE(DecodeParams("").empty());
}
