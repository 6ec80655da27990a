// libXpclink.so as its host loads it: the component manager dlopens the
// real library, calls NSGetModule, registers it against a registration file
// of the test's profile, and makes the component by contract id. Each case
// runs in a forked child (a library's region and store are per process);
// the child reports lines through a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "firefox/ixpclink.h"
#include "firefox/xpcom/component_manager.h"
#include "firefox/xpcom/ns_ifactory.h"
#include "firefox/xpcom/ns_string.h"
#include "port/test_root.h"
#include "port/utf.h"
#include "region/settings.h"

namespace {

// A missing file reads as an empty string, so counts in a log that was never written are 0.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs body in a child; returns what it wrote, or fails the test when the
// child did not end with status 0.
std::string inChild(const std::function<void(std::string* report)>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    // The body's locals, the component manager among them, are destroyed before the report is
    // written, so log lines from shutdown and unload exist by the time the parent looks.
    body(&report);
    ssize_t done = 0;
    while (done < static_cast<ssize_t>(report.size())) {
      // A pipe may take only part of a long report, hence the loop. A failed write ends the child
      // with status 3, which fails the check in the parent.
      ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) ::_exit(3);
      done += n;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The pipe is drained before waitpid(). The other way round, a child whose report exceeds the
  // pipe's capacity would block in write() while the parent waited for its exit.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed fails here, with whatever it managed to report still returned.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

class XpclinkModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = root_.path() + "/profile";
    std::filesystem::create_directories(profile_);
    log_ = root_.path() + "/debug.log";
    // Both settings are made before a child loads the library, since NSGetModule looks at the
    // debug level in its very first call.
    setSetting("DebugLvl", "1");
    setSetting("DebugLog", log_.c_str());
  }
  // While this file is absent, Load() registers the library; once it exists, registration is
  // skipped.
  std::string regFile() const { return profile_ + "/compreg.dat"; }
  std::string log() const { return readFile(log_); }

  port::ScopedTestRoot root_;
  std::string profile_;
  std::string log_;
};

// Dispatch with the texts given (the rest empty); out starts as `start`.
std::string dispatch(IXpclink* x, std::vector<std::u16string> texts, const std::u16string& start,
                     bool* voidAfter = nullptr) {
  // Pads short calls with empty texts to the seventeen Dispatch takes.
  texts.resize(kDispatchTexts);
  std::vector<std::unique_ptr<nsString>> s;
  for (const auto& t : texts) s.push_back(std::make_unique<nsString>(t));
  nsString out(start);
  // A non-null voidAfter makes the output start void and receives whether it still is afterwards.
  // The returned text cannot tell the two apart, as a void string and an empty value both read as
  // "".
  if (voidAfter) NS_StringSetIsVoid(out.get(), true);
  EXPECT_EQ(
      x->Dispatch(s[0]->get(), s[1]->get(), s[2]->get(), s[3]->get(), s[4]->get(), s[5]->get(),
                  s[6]->get(), s[7]->get(), s[8]->get(), s[9]->get(), s[10]->get(), s[11]->get(),
                  s[12]->get(), s[13]->get(), s[14]->get(), s[15]->get(), s[16]->get(), out.get()),
      NS_OK);
  if (voidAfter) *voidAfter = NS_StringGetIsVoid(out.get());
  return utf16ToUtf8(out.text());
}

// The object's code lives in the loaded library, so the reference must be gone before the manager
// unloads it. Callers declare it after the manager, which destroys it first.
nsRef<IXpclink> make(ComponentManager& manager) {
  nsRef<IXpclink> x;
  EXPECT_EQ(manager.CreateInstanceByContractID(kXpclinkContractID, nullptr, kIXpclinkIID, x.out()),
            NS_OK);
  return x;
}

TEST_F(XpclinkModuleTest, RegistrationWritesAndUnregistrationRemovesTheCategoryEntry) {
  std::string report = inChild([&](std::string* r) {
    ComponentManager manager(regFile());
    bool registered = false;
    port::Status s = manager.Load(XPCLINK_LIBRARY, &registered);
    *r += s.ok() ? "" : "load: " + s.message() + "\n";
    *r += registered ? "registered\n" : "not registered\n";
    *r += "after-register:" + readFile(regFile()) + "\n";
    *r += NS_SUCCEEDED(manager.Unregister()) ? "unregistered\n" : "unregister failed\n";
    *r += "after-unregister:" + readFile(regFile()) + "\n";
  });
  EXPECT_NE(report.find("registered\n"), std::string::npos) << report;
  // Cuts the report at the unregistration, so that the checks below see the file as registration
  // left it.
  std::string afterRegister = report.substr(0, report.find("unregistered"));
  // The fields are the arguments of AddCategoryEntry in order: category, entry name, contract id.
  EXPECT_NE(afterRegister.find("category\txpcom-startup\tXpclink\t@Xpclink/Xpclink;1\n"),
            std::string::npos)
      << report;
  // The match ends at the tab after the class name; what follows on that line is not compared.
  EXPECT_NE(
      afterRegister.find("contract\t@Xpclink/Xpclink;1\t{E41B7D93-2C6A-4F58-9B0E-3A7D15C8F264}"
                         "\tXpclink\t"),
      std::string::npos)
      << report;
  std::string afterUnregister = report.substr(report.find("after-unregister:"));
  EXPECT_EQ(afterUnregister.find("xpcom-startup"), std::string::npos) << report;
  // Counted before the file is removed further down, because that makes the library register once
  // more.
  EXPECT_EQ(countOf(log(), "XpclinkReg-----"), 1);
  EXPECT_EQ(countOf(log(), "XpclinkUnreg-----"), 1);

  // A profile whose file exists is not registered again; a removed file
  // makes registration run anew.
  std::string again = inChild([&](std::string* r) {
    ComponentManager manager(regFile());
    // Starts as the opposite of the expected result, so the case passes only if Load() really
    // writes the flag.
    bool registered = true;
    manager.Load(XPCLINK_LIBRARY, &registered);
    *r += registered ? "registered" : "kept";
  });
  EXPECT_EQ(again, "kept");
  std::filesystem::remove(regFile());
  again = inChild([&](std::string* r) {
    ComponentManager manager(regFile());
    bool registered = false;
    // Registering anew must leave a single start-up entry, or the component would be started more
    // than once.
    manager.Load(XPCLINK_LIBRARY, &registered);
    *r += registered ? "registered" : "kept";
    *r += manager.categories().Entries("xpcom-startup").size() == 1 ? " one-entry" : " no-entry";
  });
  EXPECT_EQ(again, "registered one-entry");
}

TEST_F(XpclinkModuleTest, StartUpTwiceOpensOnceAndOtherTopicsDoNothing) {
  std::string report = inChild([&](std::string* r) {
    ComponentManager manager(regFile());
    manager.Load(XPCLINK_LIBRARY);
    nsRef<nsIObserver> observer;
    manager.CreateInstanceByContractID(kXpclinkContractID, nullptr, kNsIObserverIID,
                                       observer.out());
    // A longer name, another case and a longer shutdown name: topics are compared whole and
    // case-sensitively. Observe() still logs them and returns NS_OK.
    for (const char* topic : {"xpcom-startup2", "XPCOM-STARTUP", "xpcom-shutdownx"}) {
      *r += observer->Observe(nullptr, topic, nullptr) == NS_OK ? "ok " : "fail ";
    }
    // Nothing was opened: the store commands say so.
    nsRef<IXpclink> x = make(manager);
    *r += "|" + dispatch(x.get(), {u"wdClipLoad"}, u"unchanged") + "|";
    // Two start-ups reach the library, this one and the direct call after it. They need not come
    // through the same object, as the region and store belong to the library.
    manager.StartUp();  // the registered "xpcom-startup" entry
    *r += observer->Observe(nullptr, "xpcom-startup", nullptr) == NS_OK ? "ok" : "fail";
    *r += "|" + dispatch(x.get(), {u"wdSessionGet"}, u"") + "|";
  });
  // Before any start-up the reason for the closed store comes back as the command's value,
  // replacing the text passed in.
  EXPECT_NE(report.find("ok ok ok |the clip store is not open|ok|"), std::string::npos) << report;
  // A session list of the Firefox side ends with its agent base.
  EXPECT_NE(report.find(",20000|"), std::string::npos) << report;
  std::string text = log();
  EXPECT_EQ(countOf(text, "Xpclink::Observe, aTopic(xpcom-startup2)"), 1);
  EXPECT_EQ(countOf(text, "Xpclink::Observe, aTopic(XPCOM-STARTUP)"), 1);
  EXPECT_EQ(countOf(text, "Xpclink::Observe, aTopic(xpcom-startup)"), 2);
  // The manager's end tells the start-up observer of shutdown.
  EXPECT_EQ(countOf(text, "Xpclink::Observe, aTopic(xpcom-shutdown)"), 1);
  // Three topics that do nothing, two start-ups and one shutdown make six.
  EXPECT_EQ(countOf(text, "Xpclink::Observe ended"), 6);
  // The working directory is logged at the end of each start-up, so this counts 2 while the
  // opening lines below count 1.
  EXPECT_EQ(countOf(text, "Xpclink::Observe, ZuGetWorkingDir("), 2);
  // Attached and opened once: the second start-up finds both in place.
  EXPECT_EQ(countOf(text, "ZuMem::init"), 1) << text;
  // Lines beginning "wdInit," are counted by both terms and cancel out, leaving those where
  // something other than a comma follows the name.
  EXPECT_EQ(countOf(text, "\nwdInit") - countOf(text, "\nwdInit,"), 1) << text;
}

TEST_F(XpclinkModuleTest, ExecuteAndDispatch) {
  std::string report = inChild([&](std::string* r) {
    ComponentManager manager(regFile());
    manager.Load(XPCLINK_LIBRARY);
    manager.StartUp();
    nsRef<IXpclink> x = make(manager);
    // The second text has a character outside the basic plane, two units in UTF-16, so it checks
    // the way to UTF-8 and back in Execute(). The empty one still gets the suffix.
    for (const std::u16string& cc :
         {std::u16string(u"abc"), std::u16string(u"Gr\u00fc\u00dfe \U0001F600"),
          std::u16string()}) {
      // One empty string stands in for all ten parameters that Execute() ignores.
      nsString in(cc), unused, out;
      x->Execute(in.get(), unused.get(), unused.get(), unused.get(), unused.get(), unused.get(),
                 unused.get(), unused.get(), unused.get(), unused.get(), unused.get(), out.get());
      *r += "[" + utf16ToUtf8(out.text()) + "]";
    }
    *r += "\n";
    // Unknown names and commands without a value leave out as passed.
    *r += dispatch(x.get(), {u"wdNoSuchCommand"}, u"kept") + "\n";
    *r += dispatch(x.get(), {u"wdclipload"}, u"kept") + "\n";
    *r += dispatch(x.get(), {u"wdBrowserActivate", u"5"}, u"kept") + "\n";
    // The id comes back as text and goes in as the first parameter of the commands that follow.
    std::string id = dispatch(x.get(), {u"wdBrowserInit"}, u"");
    std::u16string wid = utf8ToUtf16(id);
    *r += dispatch(x.get(), {u"wdUrlSet", wid, u"http://127.0.0.1/a"}, u"kept") + "\n";
    *r += dispatch(x.get(), {u"wdTitleSet", wid, u"Caf\u00e9, here"}, u"kept") + "\n";
    *r += dispatch(x.get(), {u"wdUrlGet", wid}, u"") + "\n";
    *r += dispatch(x.get(), {u"wdSessionGet"}, u"") + "\n";
    // A value that is empty is still a value.
    bool isVoid = true;
    // No element was set for this browser, so the value is empty but the string must no longer be
    // void.
    dispatch(x.get(), {u"wdEltGet", wid}, u"", &isVoid);
    *r += isVoid ? "void\n" : "empty value\n";
    dispatch(x.get(), {u"wdNoSuchCommand"}, u"", &isVoid);
    *r += isVoid ? "void\n" : "empty value\n";
  });
  // The report is read back by line: the three Execute() results share the first, and each later
  // call adds one. No value may therefore contain a line break.
  std::istringstream lines(report);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // An assertion, not an expectation, because the checks below index up to got[9].
  ASSERT_EQ(got.size(), 10u) << report;
  EXPECT_EQ(got[0], "[abc world][Gr\u00fc\u00dfe \U0001F600 world][ world]");
  EXPECT_EQ(got[1], "kept");
  // The lower-case "wdclipload" is unknown: command names are case-sensitive.
  EXPECT_EQ(got[2], "kept");
  EXPECT_EQ(got[3], "kept");
  EXPECT_EQ(got[4], "kept");
  EXPECT_EQ(got[5], "kept");
  EXPECT_EQ(got[6], "http://127.0.0.1/a");
  // Commas and spaces separate the fields of a session list, so those inside the title appear as
  // %2C and %20, while the accented letter stays as it is.
  EXPECT_NE(got[7].find(",20000 http://127.0.0.1/a  Caf\u00e9%2C%20here   ,"), std::string::npos)
      << got[7];
  // The suffix ",20000" has six characters; the size test keeps the subtraction from wrapping
  // below zero.
  EXPECT_TRUE(got[7].size() > 6 && got[7].substr(got[7].size() - 6) == ",20000") << got[7];
  EXPECT_EQ(got[8], "empty value");
  EXPECT_EQ(got[9], "void");
}

TEST_F(XpclinkModuleTest, ObjectsAnswerThreeInterfacesAndRefuseAggregation) {
  std::string report = inChild([&](std::string* r) {
    ComponentManager manager(regFile());
    manager.Load(XPCLINK_LIBRARY);
    nsRef<nsIFactory> factory;
    *r += manager.module()->GetClassObject(&manager, kXpclinkCID, kNsIFactoryIID, factory.out()) ==
                  NS_OK
              ? "factory "
              : "no-factory ";
    // A non-null start value shows that the constructor clears the result even when it refuses.
    void* p = reinterpret_cast<void*>(1);
    nsRef<nsISupports> outer;
    // A real object serves as the outer one, though the constructor refuses anything but null
    // without looking at it.
    manager.CreateInstanceByContractID(kXpclinkContractID, nullptr, kNsISupportsIID, outer.out());
    *r += factory->CreateInstance(outer.get(), kNsISupportsIID, &p) == NS_ERROR_NO_AGGREGATION &&
                  p == nullptr
              ? "no-aggregation "
              : "aggregated ";
    // Both objects are alive at once, so different addresses mean two objects and not one reused
    // block.
    nsRef<nsISupports> a, b;
    factory->CreateInstance(nullptr, kNsISupportsIID, a.out());
    factory->CreateInstance(nullptr, kNsISupportsIID, b.out());
    *r += a.get() != b.get() ? "new-each " : "shared ";
    // The order gives the expected "yyynn": the three interfaces the class answers, then two it
    // must refuse with the proper code and a null pointer.
    for (const nsIID* iid :
         {&kNsIObserverIID, &kIXpclinkIID, &kNsISupportsIID, &kNsIFactoryIID, &kNsIModuleIID}) {
      void* q = nullptr;
      nsresult rv = a->QueryInterface(*iid, &q);
      *r += rv == NS_OK ? "y" : rv == NS_ERROR_NO_INTERFACE && q == nullptr ? "n" : "?";
      // A successful QueryInterface added a reference for the caller, which is given back here.
      if (q) static_cast<nsISupports*>(q)->Release();
    }
  });
  EXPECT_EQ(report, "factory no-aggregation new-each yyynn");
}

TEST_F(XpclinkModuleTest, UnloadClearsTheRecordsOfThisProcess) {
  // A separate tav process looks at the sessions, so the test sees what others see. Its error
  // output is folded in and shows up in the report when something fails.
  std::string tav = std::string(TAV_BIN_DIR) + "/tav --json exec wdSessionGet 2>&1";
  std::string report = inChild([&](std::string* r) {
    ComponentManager manager(regFile());
    manager.Load(XPCLINK_LIBRARY);
    manager.StartUp();
    {
      // The inner scope drops the component before shutdown and unload.
      nsRef<IXpclink> x = make(manager);
      for (const char16_t* url : {u"http://127.0.0.1/one", u"http://127.0.0.1/two"}) {
        std::u16string id = utf8ToUtf16(dispatch(x.get(), {u"wdBrowserInit"}, u""));
        dispatch(x.get(), {u"wdUrlSet", id, url}, u"");
      }
    }
    auto sessions = [&] {
      std::string out;
      if (FILE* p = ::popen(tav.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
      }
      return out;
    };
    *r += "before:" + sessions() + "\n";
    // Delivers "xpcom-shutdown", which detaches the region but does not clear any browser record.
    manager.ShutDown();
    *r += "after-shutdown:" + sessions() + "\n";
    // Unloading destroys the library's static objects, among them the one that clears the records.
    // This process is still running at the next look, so the clearing cannot be put down to its
    // exit.
    manager.Unload();
    *r += "after-unload:" + sessions() + "\n";
  });
  size_t shutdown = report.find("after-shutdown:");
  size_t unload = report.find("after-unload:");
  // Without the last mark the substr() below would throw. The earlier mark is written first, so
  // finding this one implies both.
  ASSERT_NE(unload, std::string::npos) << report;
  std::string before = report.substr(0, shutdown);
  std::string afterShutdown = report.substr(shutdown, unload - shutdown);
  std::string afterUnload = report.substr(unload);
  // Both URLs share this prefix, so one count covers the two records.
  EXPECT_EQ(countOf(before, "http://127.0.0.1/"), 2) << report;
  // Shutdown only lowers the module count; the records go with the library.
  EXPECT_EQ(countOf(afterShutdown, "http://127.0.0.1/"), 2) << report;
  EXPECT_EQ(countOf(afterUnload, "http://127.0.0.1/"), 0) << report;
}

}  // namespace
