// Attaching to and detaching from both browsers, without the panel: the
// installed tavsetup as scripts run it (two processes per cycle), and the
// same steps in one process. Goal: a whole cycle under one second.
//
// Runs on an installation made with `cmake --install` into a temporary
// prefix, with a temporary HOME (a Firefox profile) and instance root.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "port/shared_memory.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "setup/install_state.h"
#include "setup/installer.h"

namespace {

namespace fs = std::filesystem;

struct BenchInstallation {
  std::string base, prefix, home;

  BenchInstallation() {
    char pattern[] = "/tmp/tav-setup-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    base = pattern;
    prefix = base + "/P";
    home = base + "/home";
    std::string install = std::string(TAV_CMAKE_COMMAND) + " --install " + TAV_BUILD_TREE +
                          " --prefix " + prefix + " > /dev/null";
    if (std::system(install.c_str()) != 0) std::abort();
    std::ofstream(
        prefix + "/src/XpclinkChrome/{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}/content/BholinkReg.txt")
        << "[HKCR\\CLSID\\{0D1C3B5A-0000-4000-8000-000000000001}]\r\n@=TavExt helper object\r\n"
           "[HKCR\\CLSID\\{0D1C3B5A-0000-4000-8000-000000000001}\\InprocServer32]\r\n"
           "@=%InstallDir%/bin/libBholink.so\r\nThreadingModel=Apartment\r\n"
           "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
           "Objects\\{0D1C3B5A-0000-4000-8000-000000000001}]\r\nNoExplorer=1\r\n";
    fs::create_directories(home + "/.mozilla/firefox/b2.default-esr");
    std::ofstream(home + "/.mozilla/firefox/installs.ini")
        << "[4F96D1932A9F858E]\nDefault=b2.default-esr\n";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TAVEXT_ROOT", (base + "/root").c_str(), 1);
  }
  ~BenchInstallation() {
    (void)port::unlinkSharedObjectsOfRoot();
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// Made by the first benchmark, removed by main when all have run.
std::unique_ptr<BenchInstallation> gInstallation;

BenchInstallation& installation() {
  if (!gInstallation) gInstallation = std::make_unique<BenchInstallation>();
  return *gInstallation;
}

int runTavsetup(const std::string& program, const char* command, const char* sides) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(program.c_str(), program.c_str(), command, sides, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_TavsetupAttachDetachCycle(benchmark::State& state) {
  std::string program = installation().prefix + "/bin/tavsetup";
  for (auto _ : state) {
    if (runTavsetup(program, "attach", "all") != 0 || runTavsetup(program, "detach", "all") != 0) {
      state.SkipWithError("tavsetup failed");
      break;
    }
  }
}
BENCHMARK(BM_TavsetupAttachDetachCycle)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_InProcessAttachDetachCycle(benchmark::State& state) {
  installation();
  attachRegion();
  setSetting("InstallDir", installation().prefix.c_str());
  setup::InstallRequest attach{setup::SideAction::kAttach, setup::SideAction::kAttach};
  setup::InstallRequest detach{setup::SideAction::kDetach, setup::SideAction::kDetach};
  for (auto _ : state) {
    if (!setup::carryOutRequest("0000000000", attach).ok ||
        !setup::carryOutRequest("1100000000", detach).ok) {
      state.SkipWithError("a step failed");
      break;
    }
  }
}
BENCHMARK(BM_InProcessAttachDetachCycle)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gInstallation.reset();  // the prefix, HOME, root and shared objects go
  return 0;
}
