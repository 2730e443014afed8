/*
 * Drives the click debounce and the tooltip conversion with fixed inputs, so no window, shell or
 * waiting is needed.
 */
#include "desktop/tray_logic.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop {
namespace {

using std::chrono::milliseconds;

TEST(TrayClick, DebounceAcceptsOnlyClicksSixHundredMillisecondsApart) {
  EXPECT_FALSE(shouldTriggerOpen(nullptr, std::chrono::steady_clock::now()));

  // A fixed base time: the steps below add their offsets to it, so the result does not depend on
  // how fast the test runs.
  const auto t0 = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  struct Step {
    milliseconds at;
    bool opens;
  } steps[] = {
      {milliseconds(0), true},     // first click ever
      {milliseconds(150), false},  // second button-up of a double click
      {milliseconds(599), false},
      {milliseconds(600), true},   // measured from the last accepted click
      {milliseconds(1300), true},  // two single clicks 0.7 s apart
      {milliseconds(1400), false},
  };
  // One state serves all steps, so each result depends on the last accepted click: 1300 is 700 ms
  // after 600 and opens, 1400 is only 100 ms after 1300 and does not.
  TrayState state;
  for (const auto& s : steps)
    EXPECT_EQ(shouldTriggerOpen(&state, t0 + s.at), s.opens) << s.at.count() << " ms";
}

TEST(TrayTooltip, FallsBackToTheProductNameAndFitsTheShellsBuffer) {
  EXPECT_EQ(tooltipText({}), "Kestrovia Local Print Agent");
  TrayCallbacks empty;
  empty.GetTooltip = [] { return std::string(); };
  EXPECT_EQ(tooltipText(empty), "Kestrovia Local Print Agent");
  TrayCallbacks given;
  given.GetTooltip = [] { return std::string("Kestrovia Agent \u2014 UNCONFIGURED (0 printed)"); };
  EXPECT_EQ(tooltipText(given), "Kestrovia Agent \u2014 UNCONFIGURED (0 printed)");

  std::u16string cut = tooltipUnits(std::string(200, 'x'));
  EXPECT_EQ(cut, std::u16string(127, u'x'));
  EXPECT_EQ(tooltipUnits("Kestrovia Agent \u2014 X"), u"Kestrovia Agent \u2014 X");
  // The zero character makes the conversion fail, which gives an empty tooltip.
  EXPECT_EQ(tooltipUnits(std::string("a\0b", 3)), u"");
  // A pair that would straddle the limit is dropped whole.
  std::u16string astral = tooltipUnits(std::string(126, 'x') + "\U0001F5A8");
  // 126 letters and a pair make 128 units; unit 127 is the pair's first half, so the cut moves
  // back to 126.
  EXPECT_EQ(astral, std::u16string(126, u'x'));
}

}  // namespace
}  // namespace desktop
