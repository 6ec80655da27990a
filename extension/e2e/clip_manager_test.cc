// The clip manager "tavClips" as a person uses it: pages of ten, a clip's
// review read and edited, a clip deleted after a confirmation, and a locked
// store opened from the page. Every effect is read back with tav.
#include "extension/e2e/panel_page_test_support.h"

namespace panel_pages {
namespace {

using platform::GetDesktopWindow;

// The clip numbers of `clips` (tav's JSON list) from `first`, at most
// `count`, joined by commas.
std::string numbers(const nlohmann::json& clips, size_t first, size_t count) {
  std::string out;
  for (size_t i = first; i < clips.size() && i < first + count; ++i) {
    out += (out.empty() ? "" : ",") + clips[i]["TavClip.iiAuto"].get<std::string>();
  }
  return out;
}

class ClipManagerTest : public PanelPageTest {
 protected:
  // The manager as the tab panel opens it: a panel of the group, shown and
  // listing.
  void openManager() {
    panel_ = newGroup(GetDesktopWindow(), "tavClips", 4);
    ASSERT_NE(panel_, nullptr);
    manager_ = &pageOf(panel_);
    wb_.wbRun(panel_, nullptr, "tavClipsOpen({}).then(() => { window.opened = 1; });");
    ASSERT_TRUE(until(*manager_, "window.opened === 1"));
    ASSERT_NE(wb_.wbVisible(panel_), 0);
  }

  // The clip numbers of the rows on screen.
  std::string rows() {
    return eval(*manager_, "[...document.querySelectorAll('#clip-list li[data-clip]')]"
                           ".map(e => e.dataset.clip).join(',')");
  }
  bool rowsAre(const std::string& expected) {
    return until(*manager_, "document.getElementById('clip-list').getAttribute('aria-busy') === 'false' && "
                            "[...document.querySelectorAll('#clip-list li[data-clip]')]"
                            ".map(e => e.dataset.clip).join(',') === " + js(expected));
  }
  std::string focused() { return eval(*manager_, "document.activeElement.id"); }

  PanelParam* panel_ = nullptr;
  Page* manager_ = nullptr;
};

TEST_F(ClipManagerTest, PagesThroughTwentyFiveClipsTenAtATime) {
  tavtest::BatchSession batch;
  for (int i = 1; i <= 25; ++i) {
    std::string n = std::to_string(i);
    nlohmann::json answer = batch.send({"wdClipSave", "0", "example.com", "www.example.com",
                                        "https://www.example.com/page/" + n, "", "Page number " + n,
                                        i % 5 == 0 ? "bulbs" : "other " + n, std::to_string(i % 10),
                                        "Review of page " + n});
    ASSERT_EQ(answer.size(), 2u) << answer.dump();
  }
  ASSERT_TRUE(tavtest::exitedWithZero(batch.finish()));
  nlohmann::json clips = allClips();
  ASSERT_EQ(clips.size(), 25u);

  ASSERT_NO_FATAL_FAILURE(openManager());
  ASSERT_TRUE(rowsAre(numbers(clips, 0, 10))) << rows();
  EXPECT_EQ(text(*manager_, "#list-range"), "Clips 1\u201310");
  EXPECT_EQ(eval(*manager_, "document.getElementById('page-previous').disabled"), "true");
  EXPECT_EQ(eval(*manager_, "document.getElementById('page-next').disabled"), "false");
  screenshots(*manager_, "tavClips-list");

  click(*manager_, "#page-next");
  ASSERT_TRUE(rowsAre(numbers(clips, 10, 10))) << rows();
  EXPECT_EQ(text(*manager_, "#page-label"), "Page 2");
  EXPECT_EQ(focused(), "page-next");
  // On with the keyboard: the last five, and Next has nowhere to go.
  press(*manager_, "Enter");
  ASSERT_TRUE(rowsAre(numbers(clips, 20, 10))) << rows();
  EXPECT_EQ(text(*manager_, "#list-range"), "Clips 21\u201325");
  EXPECT_EQ(eval(*manager_, "document.getElementById('page-next').disabled"), "true");
  EXPECT_EQ(focused(), "page-previous");
  press(*manager_, "Enter");
  ASSERT_TRUE(rowsAre(numbers(clips, 10, 10))) << rows();
  click(*manager_, "#page-previous");
  ASSERT_TRUE(rowsAre(numbers(clips, 0, 10))) << rows();

  // A keyword filter, typed and sent with Enter: one page.
  click(*manager_, "#filter-keyword");
  type(*manager_, "bulbs");
  press(*manager_, "Enter");
  nlohmann::json bulbs = tavJson({"list", "--all", "--keyword", "bulbs"});
  ASSERT_EQ(bulbs.size(), 5u);
  ASSERT_TRUE(rowsAre(numbers(bulbs, 0, 10))) << rows();
  EXPECT_EQ(eval(*manager_, "document.getElementById('page-next').disabled"), "true");
}

TEST_F(ClipManagerTest, EditsAReviewAndDeletesAfterConfirmation) {
  int first = saveClip({"https://a.example/first", "--keyword", "first", "--title", "First page",
                        "--points", "1", "--review", "The first review"});
  int second = saveClip({"https://b.example/second", "--keyword", "second", "--title", "Second page",
                         "--points", "2", "--review", "The second review"});
  int third = saveClip({"https://c.example/third", "--keyword", "third", "--title", "Third page"});
  ASSERT_NO_FATAL_FAILURE(openManager());
  std::string all = std::to_string(third) + "," + std::to_string(second) + "," + std::to_string(first);
  ASSERT_TRUE(rowsAre(all)) << rows();

  // Read a review.
  std::string row = "#clip-list li[data-clip=\"" + std::to_string(second) + "\"]";
  click(*manager_, row + " .clip-title");
  ASSERT_TRUE(until(*manager_, "!document.getElementById('page-detail').hidden && "
                               "!document.getElementById('detail-review').disabled"));
  EXPECT_EQ(eval(*manager_, "document.getElementById('detail-review').value"), "The second review");
  EXPECT_EQ(text(*manager_, "#detail-title"), "Second page");
  EXPECT_EQ(focused(), "detail-title");
  screenshots(*manager_, "tavClips-detail");

  // Edit it: new points, new review, Ctrl+Enter.
  click(*manager_, "#detail-points");
  selectAll(*manager_);
  type(*manager_, "9");
  click(*manager_, "#detail-review");
  selectAll(*manager_);
  type(*manager_, "Read it twice");
  press(*manager_, "Enter", 2);
  ASSERT_TRUE(until(*manager_, "document.getElementById('status').textContent === 'Changes saved.'"));
  nlohmann::json review = tavJson({"review", std::to_string(second)});
  EXPECT_EQ(review[0]["TavClip.isReview"], "Read it twice") << review.dump();
  EXPECT_EQ(review[0]["TavClip.iiPoint"], "9") << review.dump();

  // Escape goes back to the list, read anew (the changed clip is the
  // newest now), with the focus on the row.
  press(*manager_, "Escape");
  ASSERT_TRUE(until(*manager_, "!document.getElementById('page-clips').hidden"));
  all = numbers(allClips(), 0, 10);
  ASSERT_EQ(all.substr(0, all.find(',')), std::to_string(second));
  ASSERT_TRUE(rowsAre(all)) << rows();
  EXPECT_EQ(text(*manager_, row + " .points"), "9");
  EXPECT_EQ(eval(*manager_, "document.activeElement.closest('li') === document.querySelector(" + js(row) + ")"),
            "true");

  // Delete asks first; Escape keeps the clip.
  std::string thirdRow = "#clip-list li[data-clip=\"" + std::to_string(third) + "\"]";
  click(*manager_, thirdRow + " button[aria-label=Delete]");
  ASSERT_TRUE(until(*manager_, "!document.getElementById('confirm').hidden"));
  EXPECT_EQ(focused(), "confirm-cancel");
  EXPECT_NE(text(*manager_, "#confirm-text").find("Third page"), std::string::npos);
  screenshots(*manager_, "tavClips-confirm");
  press(*manager_, "Escape");
  ASSERT_TRUE(until(*manager_, "document.getElementById('confirm').hidden"));
  EXPECT_EQ(allClips().size(), 3u);
  // Confirmed, it goes from the store and from the list.
  click(*manager_, thirdRow + " button[aria-label=Delete]");
  ASSERT_TRUE(until(*manager_, "!document.getElementById('confirm').hidden"));
  click(*manager_, "#confirm-ok");
  ASSERT_TRUE(rowsAre(std::to_string(second) + "," + std::to_string(first))) << rows();
  EXPECT_EQ(numbers(allClips(), 0, 5), std::to_string(second) + "," + std::to_string(first));

  // From the detail view, with the keyboard on the dialog.
  click(*manager_, "#clip-list li[data-clip=\"" + std::to_string(first) + "\"] .clip-title");
  ASSERT_TRUE(until(*manager_, "!document.getElementById('page-detail').hidden"));
  click(*manager_, "#detail-delete");
  ASSERT_TRUE(until(*manager_, "!document.getElementById('confirm').hidden"));
  press(*manager_, "Tab");
  ASSERT_EQ(focused(), "confirm-ok");
  press(*manager_, "Enter");
  ASSERT_TRUE(until(*manager_, "!document.getElementById('page-clips').hidden"));
  ASSERT_TRUE(rowsAre(std::to_string(second))) << rows();
  EXPECT_EQ(numbers(allClips(), 0, 5), std::to_string(second));
}

TEST_F(ClipManagerTest, LockedStoreOpensFromThePage) {
  int clip = saveClip({"https://a.example/kept", "--keyword", "kept", "--title", "Kept page"});
  tavtest::TavRun set = tavtest::tav({"passwd", "--password-stdin"}, "open sesame\nopen sesame\n");
  ASSERT_EQ(set.code(), 0) << set.err;
  ASSERT_EQ(tavtest::tav({"lock"}).code(), 0);

  ASSERT_NO_FATAL_FAILURE(openManager());
  ASSERT_TRUE(until(*manager_, "document.body.dataset.state === 'locked'"));
  EXPECT_EQ(focused(), "unlock-password");
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(tavtest::tav({"list"}).code(), 2);
  screenshots(*manager_, "tavClips-locked");

  type(*manager_, "open says me");
  press(*manager_, "Enter");
  ASSERT_TRUE(until(*manager_, "document.getElementById('unlock-error').textContent !== ''"));
  EXPECT_EQ(eval(*manager_, "document.body.dataset.state"), "locked");
  EXPECT_EQ(tavtest::tav({"list"}).code(), 2);

  type(*manager_, "open sesame");
  press(*manager_, "Enter");
  ASSERT_TRUE(until(*manager_, "document.body.dataset.state === 'ready'"));
  ASSERT_TRUE(rowsAre(std::to_string(clip))) << rows();
  EXPECT_EQ(eval(*manager_, "document.getElementById('unlock-password').value"), "");
  // The store is open for every TavExt process now.
  EXPECT_EQ(numbers(allClips(), 0, 5), std::to_string(clip));
}

}  // namespace
}  // namespace panel_pages
