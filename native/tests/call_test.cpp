// fenduro-call as a host: SIGTERM and SIGINT during an install are a close,
// as in the window. The install's programs end within the stop limits,
// whole process group included, its private folder goes, and the answer is
// printed; nothing of the install runs on after the call has ended.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "support/fakes.h"
#include "support/fixture.h"

namespace {

TEST(CallSignal, AnInstallEndsWithItsGroupAndItsPrivateFolderOnSigtermAndSigint) {
  // SIGTERM meets a script that would run for ever, with a grandchild in
  // its group: both are ended after the stop's grace. SIGINT meets one that
  // ends by itself a moment later (a quicker case of the same handling):
  // the call lives on to answer, where the signal's default would kill it.
  const struct {
    int sig;
    const char* name;
    const char* body;
  } cases[] = {
      {SIGTERM, "SIGTERM",
       "(exec sleep 1000) & echo $! > \"$HOME/nipote\"\n"
       "echo $PPID > \"$HOME/call.pid\"\n"
       "while :; do echo tick >> \"$HOME/dopo\"; sleep 0.1; done\n"},
      {SIGINT, "SIGINT",
       "echo $$ > \"$HOME/nipote\"; echo $PPID > \"$HOME/call.pid\"\n"
       "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do echo tick >> \"$HOME/dopo\"; sleep 0.1; done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int sig = c.sig;
    fqtest::TempDir home, programs, tmp;
    // curl "downloads" the script; bash runs it. The script notes who
    // started it (fenduro-call, through the exec of the fake bash) and
    // writes for as long as it lives.
    fqtest::write_script(programs.path(), "curl",
                         "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                         "cat > \"$out\" <<'SH'\n#!/bin/sh\n" + std::string(c.body) + "SH\n");
    fqtest::write_script(programs.path(), "bash", "exec /bin/sh \"$1\"");
    fqtest::write_fake_date(programs.path());
    auto running = std::async(std::launch::async, [&] {
      return fqtest::call({"--programs", programs.path()}, "installa_claude", "{}",
                          {"HOME=" + home.path(), "PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path(),
                           "QRN_INSTALLER_DRY_RUN=1", "QRN_PROVA_INSTALLA=1", "QRN_NASCONDI=claude"});
    });
    for (int i = 0; i < 200 && fqtest::read_file(home / "call.pid").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string call_pid = fqtest::read_file(home / "call.pid");
    ASSERT_FALSE(call_pid.empty()) << "the install script never started";
    ASSERT_FALSE(std::filesystem::is_empty(tmp.path())) << "no private folder while the script runs";
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(call_pid)), sig), 0);

    // The stop's grace (10 s), then SIGTERM to the group: well within 25 s.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(25)), std::future_status::ready)
        << "fenduro-call did not end";
    const fqtest::CallOutcome out = running.get();
    EXPECT_EQ(out.exit_code, 1) << out.out << out.err;
    EXPECT_NE(out.out.find("{\"err\":"), std::string::npos) << out.out;
    EXPECT_TRUE(fqtest::process_ended(home / "nipote")) << "the script's group outlived the call";
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the private folder was left behind";
    const std::string ticks = fqtest::read_file(home / "dopo");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(fqtest::read_file(home / "dopo"), ticks) << "the script still writes after the call ended";
  }
}

}  // namespace
