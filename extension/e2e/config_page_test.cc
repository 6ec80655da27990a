// The configuration page "tavConfig" as the installer shows it: each
// browser's state from "InstallCfg", switched by a person, and on Apply the
// request the installer reads after its wait (one extra character, then the
// wanted state); Cancel and Escape write nothing. The setting is read back
// with tav.
#include "extension/e2e/panel_page_test_support.h"

namespace panel_pages {
namespace {

using platform::GetDesktopWindow;

struct ConfigCase {
  const char* name;
  const char* saved;     // "InstallCfg" before the page opens
  const char* switches;  // switches clicked, by position ("01": both)
  const char* finish;    // "apply" (click), "enter", "cancel" (click), "escape"
  const char* written;   // "InstallCfg" after the page hid its panel
};

const ConfigCase kCases[] = {
    {"AttachChromium", "0100000000", "0", "apply", "r1100000000"},
    {"DetachFirefoxWithEnter", "1100000000", "1", "enter", "r1000000000"},
    {"SwapBoth", "0100000000", "01", "apply", "r1000000000"},
    {"NothingChangedStillAsks", "1000000000", "", "apply", "r1000000000"},
    {"MissingBrowserKeepsItsNine", "9000000000", "01", "apply", "r9100000000"},
    {"ShortStateIsFilledOut", "1", "1", "apply", "r11"},
    {"CancelWritesNothing", "0100000000", "01", "cancel", "0100000000"},
    {"EscapeWritesNothing", "1100000000", "0", "escape", "1100000000"},
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigPageTest : public PanelPageTest, public ::testing::WithParamInterface<ConfigCase> {};

std::string installState() {
  tavtest::TavRun get = tavtest::tav({"setting", "get", "InstallCfg"});
  EXPECT_EQ(get.code(), 0) << get.err;
  std::string text = get.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST_P(ConfigPageTest, WritesTheRequestOnApplyAndNothingOtherwise) {
  const ConfigCase& c = GetParam();
  ASSERT_EQ(tavtest::tav({"setting", "set", "InstallCfg", c.saved}).code(), 0);

  // As the installer: a free-standing panel at 202 x 77, centred.
  PanelParam* panel = newGroup(GetDesktopWindow(), "tavConfig", 2);
  ASSERT_NE(panel, nullptr);
  wb_.wbShow(panel, -20000, -20000, 202, 77, 0, 0);
  Page& page = pageOf(panel);
  ASSERT_TRUE(until(page, "document.body.dataset.state === 'ready'"));
  // The page asked for room to show itself whole.
  EXPECT_TRUE(until(page, "window.innerWidth >= 400 && "
                          "window.innerHeight >= document.getElementById('config').offsetHeight"));

  std::string saved = c.saved;
  for (int position : {0, 1}) {
    std::string box = "document.getElementById('attach-" + std::to_string(position) + "')";
    char state = position < static_cast<int>(saved.size()) ? saved[position] : '0';
    EXPECT_EQ(eval(page, box + ".checked"), state == '1' ? "true" : "false") << position;
    EXPECT_EQ(eval(page, box + ".disabled"), state == '9' ? "true" : "false") << position;
  }
  // The first switch that can change has the focus.
  EXPECT_EQ(eval(page, "document.activeElement.id"), saved[0] == '9' ? "attach-1" : "attach-0");
  if (std::string(c.name) == "AttachChromium") screenshots(page, "tavConfig");
  if (std::string(c.name) == "MissingBrowserKeepsItsNine") screenshots(page, "tavConfig-missing");

  for (const char* s = c.switches; *s; ++s) click(page, std::string("label[for=attach-") + *s + "]");
  std::string finish = c.finish;
  if (finish == "apply") click(page, "#config-apply");
  if (finish == "cancel") click(page, "#config-cancel");
  if (finish == "enter") press(page, "Enter");
  if (finish == "escape") press(page, "Escape");

  // The page hides its panel, which ends the installer's wait.
  ASSERT_TRUE(panel_host::eventually([&] { return wb_.wbVisible(panel) == 0; }));
  wb_.wbWait(panel);
  EXPECT_EQ(installState(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigPageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

}  // namespace
}  // namespace panel_pages
