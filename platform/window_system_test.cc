/*
 * Exercises the window calls of window_system.h from the outside: message registration, screen and
 * work area, window lifetime, sending across threads, ownership and coordinates. Window procedures
 * note the messages they get, while RecordingSurface notes what the window system tells the
 * surface, so a test can compare both sides of one operation. Handles, screen size and taskbar
 * live in one table for the process, so the tests destroy the windows they leave standing and put
 * the taskbar away again. Expected values depend on the order of the steps, because a window's
 * state carries over from one expectation to the next.
 */
#include "platform/window_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/apartment_thread_for_test.h"

namespace platform {
namespace {

// Gives position, then size, rather than the four edges: Rect{100, 50, 400, 250} becomes "100,50
// 300x200".
std::string text(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

// Writes down every call, as the browser engine's surface would receive it.
class RecordingSurface final : public WindowSurface {
 public:
  // Neither handle is logged, so expected strings don't depend on the numbers the window table
  // gives out.
  void attach(HWND, HWND parent, const Rect& r, bool visible) override {
    log("attach " + text(r) + (visible ? " visible" : " hidden"));
  }
  void setScreenRect(const Rect& r) override { log("rect " + text(r)); }
  void show() override { log("show"); }
  void hide() override { log("hide"); }
  void raiseToTop() override { log("raise"); }
  void activate() override { log("activate"); }
  void setParent(HWND parent, const Rect& r) override {
    log(std::string("parent ") + (parent == 0 ? "none" : "set") + " " + text(r));
  }
  void destroy() override { log("destroy"); }

  // Empties the list as it returns it, so an expectation covers just the calls made since the
  // previous take(). A forgotten take() makes the next comparison fail with older entries in
  // front.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  // Locked because a surface can be called on the thread that owns the window while the test reads
  // the list on its own thread.
  void log(std::string call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

TEST(WindowSystemTest, RegisteredMessagesAreStablePerName) {
  const UINT kite = RegisterWindowMessage("_Kite_Window_Message");
  EXPECT_GE(kite, kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessage("_KITE_window_message"), kite);  // letter case ignored
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  // Many threads registering the same and other names at once agree.
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes its own element and nothing reallocates, so
  // no lock is needed. The results are read after the joins.
  std::vector<UINT> seen(8);
  std::vector<UINT> own(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      seen[t] = RegisterWindowMessage("_Kite_Window_Message");
      own[t] = RegisterWindowMessage("name " + std::to_string(t));
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<UINT> distinct(own.begin(), own.end());
  distinct.insert(kite);
  // Eight different names plus the shared one make nine numbers; a smaller set would mean that two
  // names got the same message.
  EXPECT_EQ(distinct.size(), 9u);
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seen[t], kite);
    EXPECT_EQ(RegisterWindowMessage("name " + std::to_string(t)), own[t]);
  }
}

TEST(WindowSystemTest, TheDesktopCoversTheScreenAndTheWorkAreaLeavesOutTheTaskbar) {
  const HWND desktop = GetDesktopWindow();
  ASSERT_NE(desktop, 0u);
  EXPECT_TRUE(IsWindow(desktop));
  EXPECT_EQ(GetWindowThreadId(desktop), 0u);
  // A screen without width is refused.
  EXPECT_FALSE(setScreenSize(0, 700));
  ASSERT_TRUE(setScreenSize(1280, 800));
  Rect r;
  ASSERT_TRUE(GetClientRect(desktop, &r));
  EXPECT_EQ(r, (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(FindWindow("Shell_TrayWnd"), 0u);
  EXPECT_EQ(getWorkArea(), (Rect{0, 0, 1280, 800}));

  setTaskbarHeight(40);
  const HWND taskbar = FindWindow("Shell_TrayWnd");
  ASSERT_NE(taskbar, 0u);
  ASSERT_TRUE(GetClientRect(taskbar, &r));
  EXPECT_EQ(r.height(), 40);
  ASSERT_TRUE(GetWindowRect(taskbar, &r));
  // The taskbar lies along the bottom edge at full width: 800 - 40 = 760 is its top and also the
  // bottom of the work area.
  EXPECT_EQ(r, (Rect{0, 760, 1280, 800}));
  EXPECT_EQ(getWorkArea(), (Rect{0, 0, 1280, 760}));
  // The taskbar height outlasts a change of screen size: 1080 - 40 = 1040. This size is also the
  // table's initial one, so the screen ends the test as it began.
  ASSERT_TRUE(setScreenSize(1920, 1080));
  EXPECT_EQ(getWorkArea(), (Rect{0, 0, 1920, 1040}));
  // Height 0 removes the taskbar window itself, so the handle found earlier stops naming a window.
  setTaskbarHeight(0);
  EXPECT_EQ(FindWindow("Shell_TrayWnd"), 0u);
  EXPECT_FALSE(IsWindow(taskbar));
  EXPECT_FALSE(MoveWindow(desktop, 1, 1, 5, 5, true));  // the desktop does not move
}

TEST(WindowSystemTest, CreationAndDestructionSendTheirMessagesAndTellTheSurface) {
  std::vector<std::string> events;
  int createParam = 42;
  auto procFor = [&](const std::string& who) {
    // `who` is captured by copy because the parameter ends when procFor returns, whereas the
    // returned procedure lives as long as its window. `events` and `createParam` stay references
    // to the test's locals.
    return [&, who](HWND, UINT message, WPARAM, LPARAM lParam) -> LRESULT {
      if (message == WM_CREATE) {
        auto* create = reinterpret_cast<const CreateStruct*>(lParam);
        events.push_back(who + " create " +
                         std::to_string(*static_cast<int*>(create->createParams)));
        return who == "refused" ? -1 : 0;
      }
      if (message == WM_DESTROY) events.push_back(who + " destroy");
      if (message == WM_NCDESTROY) events.push_back(who + " ncdestroy");
      return 0;
    };
  };
  auto surface = std::make_shared<RecordingSurface>();
  WindowCreateParams params;
  params.className = "_Kite_Window_Class";
  params.style = WS_VISIBLE | WS_CAPTION;
  params.x = 100, params.y = 50, params.width = 300, params.height = 200;
  params.createParams = &createParam;
  params.proc = procFor("parent");
  params.surface = surface;
  const HWND parent = CreateWindow(params);
  ASSERT_NE(parent, 0u);
  // The surface is attached hidden even for a WS_VISIBLE window and is shown by a second call.
  EXPECT_EQ(surface->take(), (Calls{"attach 100,50 300x200 hidden", "show"}));
  EXPECT_EQ(FindWindow("_kite_window_class"), parent);
  EXPECT_EQ(GetWindowStyle(parent), WS_VISIBLE | WS_CAPTION);

  auto childSurface = std::make_shared<RecordingSurface>();
  params.className = "child";
  params.style = WS_CHILD;
  params.x = 10, params.y = 20, params.width = 50, params.height = 40;
  params.parent = parent;
  params.proc = procFor("child");
  params.surface = childSurface;
  const HWND child = CreateWindow(params);
  ASSERT_GT(child, parent);
  Rect r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The child's position is relative to its parent: 100 + 10 = 110 and 50 + 20 = 70.
  EXPECT_EQ(r, Rect::fromPositionAndSize(110, 70, 50, 40));
  EXPECT_EQ(childSurface->take(), (Calls{"attach 110,70 50x40 hidden"}));
  EXPECT_FALSE(IsWindowVisible(child));
  ShowWindow(child, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  constexpr int kMinimize = 6;  // not offered: nothing changes, the surface hears nothing
  EXPECT_FALSE(ShowWindow(child, kMinimize));
  EXPECT_TRUE(IsWindowVisible(child));

  // Moving the parent moves the child on the screen; hiding never minimises.
  ASSERT_TRUE(MoveWindow(parent, -10000, -10000, 300, 200, true));
  EXPECT_EQ(surface->take(), (Calls{"rect -10000,-10000 300x200"}));
  // The "show" stems from ShowWindow above, as this list was last emptied before it. The new place
  // is -10000 + 10 = -9990 and -10000 + 20 = -9980.
  EXPECT_EQ(childSurface->take(), (Calls{"show", "rect -9990,-9980 50x40"}));
  EXPECT_TRUE(ShowWindow(parent, SW_HIDE));
  // A child counts as visible only while its parent is. Its own surface gets no "hide", as the
  // list taken below shows.
  EXPECT_FALSE(IsWindowVisible(child));
  // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored, so the surface hears "raise" and no
  // "rect".
  ASSERT_TRUE(SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW));
  EXPECT_EQ(surface->take(), (Calls{"hide"}));
  EXPECT_EQ(childSurface->take(), (Calls{"raise"}));
  ASSERT_TRUE(SetForegroundWindow(child));
  EXPECT_EQ(childSurface->take(), (Calls{"activate"}));
  EXPECT_TRUE(surface->take().empty());

  // Styles as the panel window changes them; a parent may not become its
  // own descendant's child.
  ASSERT_TRUE(ModifyStyle(parent, WS_CAPTION | WS_THICKFRAME, WS_CHILD));
  ASSERT_TRUE(ModifyStyleEx(parent, WS_EX_CLIENTEDGE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
  // WS_VISIBLE is missing here because the parent was hidden above; the style reports the current
  // visibility, not the one asked for at creation.
  EXPECT_EQ(GetWindowStyle(parent), WS_CHILD);
  EXPECT_EQ(GetWindowExStyle(parent), WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
  EXPECT_EQ(SetParent(parent, child), 0u);
  // The answer is the former parent. The child keeps its relative position 10,20, which now counts
  // from the screen's corner instead of from -10000,-10000.
  EXPECT_EQ(SetParent(child, 0), parent);
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r, Rect::fromPositionAndSize(10, 20, 50, 40));
  EXPECT_EQ(SetParent(child, parent), GetDesktopWindow());  // was top-level
  // Drops what the changes of parent logged, so that the lists after the destruction hold
  // "destroy" alone.
  surface->take();
  childSurface->take();

  // WM_CREATE answering -1 refuses the window.
  params.parent = 0;
  params.surface = nullptr;
  params.proc = procFor("refused");
  EXPECT_EQ(CreateWindow(params), 0u);

  // Destroying the parent destroys the child (same thread) in between.
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(surface->take(), (Calls{"destroy"}));
  EXPECT_EQ(childSurface->take(), (Calls{"destroy"}));
  // The refused window still gets both closing messages, although its creator never receives a
  // handle. For the pair, WM_DESTROY goes from parent to child and WM_NCDESTROY from child to
  // parent.
  EXPECT_EQ(events,
            (std::vector<std::string>{"parent create 42", "child create 42", "refused create 42",
                                      "refused destroy", "refused ncdestroy", "parent destroy",
                                      "child destroy", "child ncdestroy", "parent ncdestroy"}));
  // Handles are never reused.
  params.proc = nullptr;
  const HWND next = CreateWindow(params);
  EXPECT_GT(next, child + 1);  // the refused window took child + 1
  DestroyWindow(next);
}

TEST(WindowSystemTest, SendMessageRunsOnTheOwnerAndServesCallsBackMeanwhile) {
  createMessageQueue();
  const ThreadId self = currentThreadId();
  WindowCreateParams params;
  // The last digit tells where the procedure ran: 1 for the test's thread, 0 for another one.
  params.proc = [self](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    return message == WM_USER ? static_cast<LRESULT>(wParam * 10 + (currentThreadId() == self)) : 0;
  };
  const HWND mine = CreateWindow(params);

  test::ApartmentThread owner;
  const HWND theirs = owner.run([mine] {
    WindowCreateParams p;
    // The capture is evaluated inside run(), hence on the owner's thread, and so holds the owner's
    // id.
    p.proc = [mine, ownerSelf = currentThreadId()](HWND, UINT message, WPARAM wParam,
                                                   LPARAM) -> LRESULT {
      if (message != WM_USER) return 0;
      // While the sender waits for this answer, call back into its window.
      return SendMessage(mine, WM_USER, wParam + 1, 0) * 100 + (currentThreadId() == ownerSelf);
    };
    return CreateWindow(p);
  });
  ASSERT_NE(theirs, 0u);
  EXPECT_EQ(GetWindowThreadId(theirs), owner.id());
  bool delivered = false;
  // (5 * 10 + 1) * 100 + 1: the call back ran on this thread, the outer call
  // on the owner's.
  EXPECT_EQ(SendMessage(theirs, WM_USER, 4, 0, &delivered), 5101);
  EXPECT_TRUE(delivered);

  // An ended owner takes its windows with it (their surfaces are told).
  auto surface = std::make_shared<RecordingSurface>();
  // A surface given to an existing window is told of it by an attach with the current rectangle,
  // here the default size, since the creation parameters set nothing but the procedure.
  ASSERT_TRUE(setWindowSurface(theirs, surface));
  owner.stop();
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_EQ(surface->take(), (Calls{"attach 0,0 640x480 hidden", "destroy"}));
  // 0 is also a possible answer of a procedure, so `delivered` is what tells a dead window from a
  // real reply.
  EXPECT_EQ(SendMessage(theirs, WM_USER, 1, 0, &delivered), 0);
  EXPECT_FALSE(delivered);
  EXPECT_FALSE(PostMessage(theirs, WM_USER, 0, 0));
  DestroyWindow(mine);
}

TEST(WindowSystemTest, OnlyTheOwnerDestroysAWindow) {
  WindowCreateParams params;
  const HWND window = CreateWindow(params);
  // Starts as true so that the false expected below can only come from DestroyWindow.
  bool destroyedElsewhere = true;
  std::thread other([&] { destroyedElsewhere = DestroyWindow(window); });
  other.join();
  EXPECT_FALSE(destroyedElsewhere);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST(WindowSystemTest, ScreenPointsBecomeClientPointsOfTheWindow) {
  WindowCreateParams params;
  params.x = 300;
  params.y = 200;
  params.width = 100;
  params.height = 50;
  HWND parent = CreateWindow(params);
  params.parent = parent;
  params.x = 10;
  params.y = 20;
  HWND child = CreateWindow(params);
  ASSERT_NE(child, 0u);
  int x = 315, y = 190;
  // The child's corner is at 300 + 10 = 310 and 200 + 20 = 220 on the screen, so 315,190 becomes
  // 5,-30. Points outside the window are converted too, not clamped.
  EXPECT_TRUE(ScreenToClient(child, &x, &y));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, -30);
  x = 7;
  y = 8;
  EXPECT_TRUE(ScreenToClient(GetDesktopWindow(), &x, &y));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  DestroyWindow(child);
  DestroyWindow(parent);
  EXPECT_FALSE(ScreenToClient(child, &x, &y));
  // A failed conversion leaves the caller's point as it was.
  EXPECT_EQ(x, 7);
}

}  // namespace
}  // namespace platform
