// Installing Claude Code and opening its sign-in, with fakes that record
// their arguments and environment: a curl that "downloads" a script the
// test wrote, a bash that runs what it is given with /bin/sh, and an
// osascript.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "claude.h"
#include "process.h"
#include "quoting.h"
#include "settings.h"
#include "support/fakes.h"
#include "support/fixture.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

const std::string kUrl = fq::settings::kInstallScriptUrl;

struct ClaudeSetup {
  fqtest::TempDir home, programs, logs, tmp;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::vector<std::string> progress;  // what the progress channel saw
  explicit ClaudeSetup(bool dry = true) {
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = "/usr/bin:/bin";
    env.vars["LANG"] = "C";
    env.vars["TMPDIR"] = tmp.path();
    // Mac-wide copies of claude never count in these tests.
    env.vars["QRN_NASCONDI"] = "claude";
    if (dry) {
      env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
      env.vars["QRN_PROVA_INSTALLA"] = "1";
    }
    fqtest::write_fake_date(programs.path());
    ctx = fqtest::make_context(env, programs.path());
    ctx.progress = [this](std::string_view line) { progress.emplace_back(line); };
    // The "server" serves logs/served.sh; curl saves it where -o says.
    curl("while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
         "cat '" + (logs / "served.sh") + "' > \"$out\"");
    // bash notes the modes of the script and of its folder, then runs it
    // (ls -ld, which GNU and BSD systems print alike: stat's options differ).
    fqtest::write_recorder(programs.path(), "bash", logs.path(),
                           "{ ls -ld \"$1\"; ls -ld \"$(dirname \"$1\")\"; } | cut -c1-10 > '" + (logs / "modes") +
                               "'\nexec /bin/sh \"$1\"");
  }
  void curl(const std::string& body) { fqtest::write_recorder(programs.path(), "curl", logs.path(), body); }
  // What the "server" answers: a shell script, as the vendor's is, or any bytes.
  void serve(const std::string& script) { serve_bytes("#!/bin/sh\n" + script); }
  void serve_bytes(const std::string& bytes) { fqtest::write_file(logs / "served.sh", bytes); }
  std::string journal() const { return fqtest::read_file(home / "installer-stub.log"); }
  std::string installed_claude() const { return home / ".local/bin/claude"; }
  bool bash_ran() const { return fqtest::exists(logs / "bash.args"); }
  bool tmp_empty() const { return fs::is_empty(tmp.path()); }
};

// The end of the messages that ask a non-programmer to try again, then write.
std::string help() {
  return std::string(": riprova tra qualche minuto; se succede ancora, scrivi a ") + fq::settings::kSupportEmail +
         " allegando il registro dell'installazione.";
}
const std::string kNoWorkingClaude = "L'installazione è finita, ma Claude Code non risponde" + help();

// A script that installs a claude answering --version.
const std::string kInstaller =
    "echo 'Scarico Claude Code'\n"
    "mkdir -p \"$HOME/.local/bin\" && printf '#!/bin/sh\\necho 2.1.0\\n' > \"$HOME/.local/bin/claude\"\n"
    "chmod 755 \"$HOME/.local/bin/claude\"; echo 'avviso' >&2; echo fatto";

TEST(Installa, DryRunWritesOneJournalEntryDescribingTheRun) {
  for (const char* prova : std::initializer_list<const char*>{"", " 1", "1 ", "01", "si", nullptr}) {
    ClaudeSetup s;
    s.env.vars.erase("QRN_PROVA_INSTALLA");
    if (prova) s.env.vars["QRN_PROVA_INSTALLA"] = prova;
    s.serve(kInstaller);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "A secco: installazione di Claude Code simulata, niente toccato.");
    EXPECT_FALSE(fqtest::exists(s.logs / "curl.args")) << (prova ? prova : "(unset)");
    EXPECT_FALSE(s.bash_ran());
    EXPECT_EQ(s.journal(), std::string(fqtest::kFixedTimestamp) +
                               " AVREBBE ESEGUITO: /usr/bin/curl --proto =https --tlsv1.2 -fsSL "
                               "--connect-timeout 30 --speed-limit 1 --speed-time 60 -o "
                               "<file temporaneo> " + kUrl +
                               " e, solo a scaricamento completo, /bin/bash <file temporaneo> con HOME=" +
                               s.home.path() + " (scrive solo in ~/.local)\n");
  }
}

// The script is downloaded over HTTPS only into a private file, run from
// there, and removed; both runs see only the three variables.
TEST(Installa, DownloadsToAPrivateFileThenRunsIt) {
  for (bool dry : {true, false}) {
    ClaudeSetup s(dry);
    s.env.vars["SEGRETO"] = "non passa";
    s.serve(kInstaller);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "Claude Code installato.");
    const auto curl_args = fqtest::recorded_args(s.logs.path(), "curl");
    ASSERT_EQ(curl_args.size(), 13u);
    const std::string file = curl_args[11];
    EXPECT_EQ(curl_args, (std::vector<std::string>{"--proto", "=https", "--tlsv1.2", "-fsSL", "--connect-timeout", "30",
                                                   "--speed-limit", "1", "--speed-time", "60", "-o", file, kUrl}));
    EXPECT_EQ(file.rfind(s.tmp.path() + "/fenduro-installa-", 0), 0u) << file;
    EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "bash"), std::vector<std::string>{file});
    EXPECT_EQ(fqtest::read_file(s.logs / "modes"), "-rw-------\ndrwx------\n");
    const std::vector<std::string> env = {"HOME=" + s.home.path(), "LANG=it_IT.UTF-8",
                                          "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    EXPECT_EQ(fqtest::recorded_env(s.logs.path(), "curl"), env);
    EXPECT_EQ(fqtest::recorded_env(s.logs.path(), "bash"), env);
    EXPECT_TRUE(s.tmp_empty());
    EXPECT_FALSE(fqtest::exists(s.home / "installer-stub.log"));
    // The script's lines reached the progress channel: each stream's in
    // its order (the two streams interleave as their bytes are read).
    auto seen = s.progress;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Scarico Claude Code", "avviso", "fatto"}));
    EXPECT_LT(std::find(s.progress.begin(), s.progress.end(), "Scarico Claude Code"),
              std::find(s.progress.begin(), s.progress.end(), "fatto"));
  }
}

// A download that fails or is cut off never runs: the message is the
// download's own, even where a claude is already there, and the temporary
// file is gone.
TEST(Installa, AFailedDownloadRunsNothing) {
  const std::string certificate =
      "Non riesco a stabilire una connessione sicura con il sito di Claude Code: la rete controlla le connessioni "
      "cifrate: prova da un'altra rete o chiedi a chi la gestisce.";
  const std::string refused = "Il sito di Claude Code ha rifiutato lo scaricamento";
  const std::string refused_end = ": riprova tra qualche minuto; se succede ancora, prova da un'altra rete.";
  const std::string cut =
      "Lo scaricamento di Claude Code si è interrotto a metà: controlla che la connessione sia stabile e riprova.";
  struct Case {
    int code;
    std::string line;  // what curl writes to standard error
    std::string message;
  } cases[] = {
      {60, "curl: (60) SSL certificate problem: unable to get local issuer certificate", certificate},
      {77, "curl: (77) error setting certificate verify locations", certificate},
      {35, "curl: (35) OpenSSL SSL_connect: SSL_ERROR_SYSCALL", certificate},
      {51, "curl: (51) SSL: no alternative certificate subject name matches", certificate},
      {58, "curl: (58) unable to set private key file", certificate},
      {6, "curl: (6) Could not resolve host: claude.ai",
       "Non trovo il sito di Claude Code: il Mac non riesce a risolvere il suo nome. Controlla la connessione a "
       "internet (il Wi-Fi o il cavo di rete) e riprova."},
      {7, "curl: (7) Failed to connect to claude.ai port 443: Connection refused",
       "Non riesco a collegarmi al sito di Claude Code: controlla la connessione a internet e riprova; se sei su "
       "una rete di un ufficio o di una scuola, può darsi che blocchi il sito."},
      {22, "curl: (22) The requested URL returned error: 403", refused + " (errore HTTP 403)" + refused_end},
      {22, "curl: (22) The requested URL returned error: 451 Unavailable For Legal Reasons",
       refused + " (errore HTTP 451)" + refused_end},
      {22, "", refused + refused_end},
      {18, "curl: (18) transfer closed with 1200 bytes remaining to read", cut},
      {56, "curl: (56) Recv failure: Connection reset by peer", cut},
      // A code without its own sentence keeps curl's line.
      {3, "curl: (3) URL using bad/illegal format or missing URL", "curl: (3) URL using bad/illegal format or missing URL"},
      {3, "", "Lo scaricamento dello script di installazione non è riuscito."},
  };
  for (const auto& c : cases) {
    ClaudeSetup s;
    // Half the script saved, then the failure.
    s.curl("while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
           "echo 'touch \"$HOME/mezzo\"' > \"$out\"\n" +
           (c.line.empty() ? std::string() : "echo '" + c.line + "' >&2\n") + "exit " + std::to_string(c.code));
    s.serve(kInstaller);
    fqtest::write_file(s.installed_claude(), "#!/bin/sh\necho 2.1.0\n", 0755);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error(), c.message) << c.code;
    EXPECT_FALSE(s.bash_ran()) << c.line;
    EXPECT_FALSE(fqtest::exists(s.home / "mezzo"));
    EXPECT_TRUE(s.tmp_empty());
    // curl's own line stays in the progress channel, the technical journal.
    EXPECT_EQ(s.progress, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
  // No curl: an Italian sentence; the system's words go to the progress
  // channel, the technical journal.
  ClaudeSetup none;
  fs::remove(none.programs / "curl");
  EXPECT_EQ(fq::installa_claude(none.ctx).error(),
            "Non riesco ad avviare curl (" + (none.programs / "curl") +
                "), il programma del Mac che scarica Claude Code" + help());
  EXPECT_EQ(none.progress, std::vector<std::string>{"curl: No such file or directory (os error 2)"});
  EXPECT_FALSE(none.bash_ran());
}

// Installed means what the environment report will show: the script ended
// well and a claude is found that answers --version. A script that fails
// says why in its last line; when it says nothing, or ends well without a
// working claude (its last line may read like success), the message is an
// Italian sentence and its output stays in the progress channel.
TEST(Installa, FailureMessages) {
  struct Case {
    std::string script;
    std::string claude;  // body of a claude present before the run; "" for none
    std::string message;
  } cases[] = {
      {"echo '  Version: 2.0.0'; echo; exit 0", "", kNoWorkingClaude},
      {"exit 0", "", kNoWorkingClaude},
      // A claude is there but broken: it does not answer --version.
      {"echo pronto", "exit 1", kNoWorkingClaude},
      {"exit 0", "kill -9 $$", kNoWorkingClaude},
      {"printf '  \\n\\t\\n'; printf ' \\n' >&2; exit 1", "",
       "L'installazione di Claude Code si è fermata senza dire perché (codice di uscita 1)" + help()},
      {"kill -9 $$", "",
       "L'installazione di Claude Code si è fermata senza dire perché (terminata dal segnale 9)" + help()},
      {"echo 'curl: (6) host sconosciuto' >&2; echo '  riga finale  '; echo '   '; exit 7", "",
       "  riga finale  "},
      {"echo 'solo errore' >&2; echo ' ' ; exit 1", "", "solo errore"},
      {"printf 'a\\r\\nb\\r\\n'; exit 1", "", "b"},
      {"echo quasi; kill -9 $$", "", "quasi"},
      // A working claude, but the script failed.
      {"echo rotto; exit 2", "echo 2.1.0", "rotto"},
      // An empty --version answer is no answer.
      {"echo fatto", "echo", kNoWorkingClaude},
      {"echo fatto", "printf '  \\n'", kNoWorkingClaude},
  };
  for (const auto& c : cases) {
    ClaudeSetup s;
    s.serve(c.script);
    if (!c.claude.empty()) fqtest::write_file(s.installed_claude(), "#!/bin/sh\n" + c.claude + "\n", 0755);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_FALSE(r.ok()) << c.script;
    EXPECT_EQ(r.error(), c.message) << c.script;
    EXPECT_TRUE(s.tmp_empty());
  }
  // The script's last words and what the check found stay in the progress channel.
  ClaudeSetup quiet;
  quiet.serve("echo '  Version: 2.0.0'");
  fqtest::write_file(quiet.installed_claude(), "#!/bin/sh\nexit 1\n", 0755);
  EXPECT_EQ(fq::installa_claude(quiet.ctx).error(), kNoWorkingClaude);
  EXPECT_EQ(quiet.progress, (std::vector<std::string>{"  Version: 2.0.0", "Controllo dopo l'installazione: " +
                                                          quiet.installed_claude() + " --version non risponde"}));
  // No bash at all.
  ClaudeSetup none;
  fs::remove(none.programs / "bash");
  none.serve(kInstaller);
  EXPECT_EQ(fq::installa_claude(none.ctx).error(),
            "Non riesco ad avviare bash (" + (none.programs / "bash") +
                "), che esegue l'installazione di Claude Code" + help());
  EXPECT_EQ(none.progress.back(), "bash: No such file or directory (os error 2)");
  EXPECT_TRUE(none.tmp_empty());
}

// What the download brought runs only when it is a shell script: a web page
// answered with success (a captive portal, a block by region) or nothing at
// all never reaches bash.
TEST(Installa, ADownloadThatIsNoScriptNeverRuns) {
  const std::string page =
      "Lo scaricamento ha portato una pagina web invece del programma di installazione di Claude Code: la rete o il "
      "paese potrebbero bloccarlo. Prova da un'altra rete.";
  const struct {
    std::string served;
    std::string message;
  } cases[] = {
      {"<!DOCTYPE html>\n<html><body>Accedi alla rete Wi-Fi</body></html>\n", page},
      {"<html><head><title>403</title></head></html>", page},
      {"#!/bin/sh\n<HTML><body>bloccato</body></HTML>\n", page},
      {"\x7f" "ELF\x02\x01", page},
      {"", "Lo scaricamento del programma di installazione di Claude Code è arrivato vuoto: riprova tra qualche "
           "minuto; se succede ancora, prova da un'altra rete."},
  };
  for (const auto& c : cases) {
    ClaudeSetup s;
    s.serve_bytes(c.served);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_FALSE(r.ok()) << c.served;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(s.bash_ran()) << c.served;
    EXPECT_TRUE(s.tmp_empty());
    ASSERT_FALSE(s.progress.empty());
    EXPECT_EQ(s.progress.back().rfind("Scaricato: " + std::to_string(c.served.size()) + " byte", 0), 0u)
        << s.progress.back();
  }
}

// Claude Code needs macOS 13: on an older Mac nothing is downloaded and the
// answer says where to update; an unknown version refuses nothing. The
// comparison is numeric per component.
TEST(Installa, AMacBelow13IsRefusedBeforeDownloading) {
  auto refusal = [](const std::string& v) {
    return "Claude Code funziona solo con macOS 13 o più recente, e questo Mac ha macOS " + v +
           ": non lo installo. Per aggiornare macOS apri Preferenze di Sistema → Aggiornamento Software. Se "
           "questo Mac non può andare oltre macOS " + v + ", Claude Code non può funzionare qui.";
  };
  const struct {
    const char* sw_vers;  // the fake's answer; nullptr: no sw_vers
    bool refused;
  } cases[] = {{"12.7.6", true}, {"11.7.10", true}, {"10.16", true}, {"12.99.99", true},
               {"13.0", false},  {"13", false},     {"13.0.1", false}, {"15.2", false},
               {"", false},      {nullptr, false},  {"sconosciuta", false}};
  for (const auto& c : cases) {
    for (const bool simulated : {false, true}) {
      ClaudeSetup s;
      if (simulated) s.env.vars.erase("QRN_PROVA_INSTALLA");
      if (c.sw_vers) {
        fqtest::write_script(s.programs.path(), "sw_vers",
                             std::string("[ \"$1\" = -productVersion ] && echo '") + c.sw_vers + "'");
      }
      s.serve(kInstaller);
      auto r = fq::installa_claude(s.ctx);
      const std::string what = c.sw_vers ? c.sw_vers : "(nessun sw_vers)";
      if (c.refused) {
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(r.error(), refusal(c.sw_vers));
        EXPECT_FALSE(fqtest::exists(s.logs / "curl.args")) << what;
        EXPECT_EQ(s.journal(), simulated ? std::string(fqtest::kFixedTimestamp) +
                                               " AVREBBE ESEGUITO: niente: installazione di Claude Code rifiutata "
                                               "prima di scaricare, perché questo Mac ha macOS " + c.sw_vers +
                                               " e Claude Code richiede macOS 13 o più recente\n"
                                         : std::string());
      } else {
        ASSERT_TRUE(r.ok()) << what << ": " << r.error();
        EXPECT_EQ(r.value(), simulated ? "A secco: installazione di Claude Code simulata, niente toccato."
                                       : "Claude Code installato.");
        EXPECT_EQ(fqtest::exists(s.logs / "curl.args"), !simulated) << what;
      }
    }
  }
}

// At least 1 GiB free on the home's volume before anything is downloaded:
// a home on a 4 MiB file system (a tmpfs in a private mount namespace,
// where this machine allows one) is refused with the space found.
TEST(Installa, TooLittleFreeSpaceIsRefusedBeforeDownloading) {
  ClaudeSetup s;
  s.serve(kInstaller);
  fqtest::TempDir out;
  const std::string json = out / "risposta.json";
  // fenduro-call inside the namespace, with the fakes and the home's owner
  // as this test set them.
  std::string env_line;
  for (const auto& [k, v] : s.env.vars) env_line += " " + fq::shell_quote(k + "=" + v);
  const std::string script =
      "mount -t tmpfs -o size=4m,mode=0755 tmpfs " + fq::shell_quote(s.home.path()) + " || exit 77\n"
      "env -i" + env_line + " " + fq::shell_quote(fqtest::built("fenduro-call")) + " --programs " +
      fq::shell_quote(s.programs.path()) + " installa_claude > " + fq::shell_quote(json) + "\n";
  const int rc = std::system(("unshare -m --propagation private /bin/sh -c " + fq::shell_quote(script) +
                              " 2>/dev/null").c_str());
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) == 77 || !fqtest::exists(json) || fqtest::read_file(json).empty()) {
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  }
  const auto answer = nlohmann::json::parse(fqtest::read_file(json));
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  const std::string message = answer["err"];
  EXPECT_EQ(message.rfind("Sul disco del Mac restano solo ", 0), 0u) << message;
  EXPECT_NE(message.find(" MB liberi, e per installare Claude Code ne serve almeno 1 GB: libera un po' di spazio"),
            std::string::npos)
      << message;
  const int mb = std::stoi(message.substr(std::string("Sul disco del Mac restano solo ").size()));
  EXPECT_GE(mb, 3);
  EXPECT_LE(mb, 4);
  EXPECT_FALSE(fqtest::exists(s.logs / "curl.args"));
  EXPECT_FALSE(s.bash_ran());
}

// A script that writes without end and without a line feed: what the
// install keeps is bounded as a kit client's is, and the message is one line
// of bounded length. What the script left beside itself goes with its
// private folder, whatever the outcome.
TEST(Installa, OutputIsBoundedAndThePrivateFolderGoesWhole) {
  const std::string beside =
      "d=$(dirname \"$0\"); echo x > \"$d/pacchetto.tar.gz\"; mkdir -p \"$d/a/b\"; echo y > \"$d/a/b/c\"\n";
  ClaudeSetup flood;
  flood.serve(beside + "head -c 67108864 /dev/zero | tr '\\0' x; exit 1");
  const std::string message = fq::installa_claude(flood.ctx).error();
  EXPECT_EQ(message, std::string(fq::kLongestMessageLine, 'x') + "\xE2\x80\xA6");
  ASSERT_EQ(flood.progress.size(), 1u);
  EXPECT_EQ(flood.progress[0].size(), fq::kLongestReportedLine);
  EXPECT_TRUE(flood.tmp_empty());

  ClaudeSetup ok;
  ok.serve(beside + kInstaller);
  EXPECT_EQ(fq::installa_claude(ok.ctx).value(), "Claude Code installato.");
  EXPECT_TRUE(ok.tmp_empty());
}

// A port on this machine that takes connections and never answers: the
// kernel completes the handshake for a listening socket, and nothing more
// comes.
struct SilentPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("no local port");
    }
    port = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(fd); }
};

// A TLS server (openssl s_server, answering with a throw-away certificate)
// that completes the handshake, reads the request and never answers it.
class StallingTlsServer {
 public:
  explicit StallingTlsServer(const fqtest::TempDir& dir) {
    const std::string cert = dir / "cert.pem", key = dir / "key.pem";
    if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                     "' -out '" + cert + "' >/dev/null 2>&1").c_str()) != 0) {
      return;
    }
    { SilentPort free_port; port = free_port.port; }  // a port nobody holds, taken again below
    // Its standard input stays open (and silent) until the server is stopped.
    server_ = ::popen(("echo $$ > '" + (dir / "server.pid") + "'; exec openssl s_server -quiet -accept " +
                       std::to_string(port) + " -cert '" + cert + "' -key '" + key + "' >/dev/null 2>&1")
                          .c_str(),
                      "w");
    pid_file_ = dir / "server.pid";
    for (int i = 0; i < 100 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~StallingTlsServer() {
    if (server_ == nullptr) return;
    const std::string pid = fqtest::read_file(pid_file_);
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    ::pclose(server_);
  }
  bool listening() const {
    if (server_ == nullptr) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return up;
  }
  int port = 0;

 private:
  FILE* server_ = nullptr;
  std::string pid_file_;
};

// The download gives up on a server that takes the connection and never
// completes it, and on one that completes it and then sends nothing, each
// within its limit, with an Italian message; the script never runs. The real
// curl does the download, pointed at the local server.
TEST(Installa, AStalledDownloadGivesUp) {
  fqtest::TempDir dir;
  SilentPort silent;
  StallingTlsServer stalling(dir);
  for (const int port : {silent.port, stalling.port}) {
    if (port == stalling.port && !stalling.listening()) {
      ADD_FAILURE() << "no TLS server to stall (openssl s_server)";
      continue;
    }
    ClaudeSetup s;
    s.curl("for a do shift; [ \"$a\" = '" + kUrl + "' ] && a=https://127.0.0.1:" + std::to_string(port) +
           "/install.sh; set -- \"$@\" \"$a\"; done\nexec /usr/bin/curl -k \"$@\"");
    s.ctx.limits.download_connect = std::chrono::milliseconds(500);
    s.ctx.limits.download_stall = std::chrono::seconds(1);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = fq::installa_claude(s.ctx);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Il sito di Claude Code non ha risposto in tempo e lo scaricamento si è fermato: controlla la "
              "connessione a internet e riprova.");
    EXPECT_LT(took, 10.0) << port;
    ASSERT_FALSE(s.progress.empty());
    EXPECT_EQ(s.progress.back().rfind("curl: (28) ", 0), 0u) << s.progress.back();
    EXPECT_FALSE(s.bash_ran());
    EXPECT_TRUE(s.tmp_empty());
  }
}

TEST(Login, NotFoundDryAndReal) {
  for (bool dry : {true, false}) {
    ClaudeSetup s(dry);
    fqtest::write_recorder(s.programs.path(), "osascript", s.logs.path());
    EXPECT_EQ(fq::login_claude(s.ctx).error(), "Claude Code non trovato.");
    EXPECT_FALSE(fqtest::exists(s.home / "installer-stub.log"));
    EXPECT_FALSE(fqtest::exists(s.logs / "osascript.args"));
  }
  ClaudeSetup dry;
  fqtest::write_file(dry.installed_claude(), "", 0755);
  fqtest::write_recorder(dry.programs.path(), "osascript", dry.logs.path());
  EXPECT_EQ(fq::login_claude(dry.ctx).value(), "A secco: accesso a Claude simulato.");
  EXPECT_EQ(dry.journal(), std::string(fqtest::kFixedTimestamp) + " AVREBBE ESEGUITO: osascript: Terminal apre '" +
                               dry.installed_claude() +
                               "' per l'accesso nel browser (nessun accesso vero a secco)\n");
  EXPECT_FALSE(fqtest::exists(dry.logs / "osascript.args"));
}

TEST(Login, TerminalRunsExactlyThatClaude) {
  // A home whose path holds a single quote, a double quote, a backslash and spaces.
  ClaudeSetup s(false);
  const std::string home = s.home / "la casa d'Anna \"A\" \\ x";
  s.env.vars["HOME"] = home;
  s.env.vars.erase("QRN_NASCONDI");
  const std::string claude = home + "/.local/bin/claude";
  fqtest::write_file(claude, "#!/bin/sh\necho partito > '" + (s.logs / "claude.ran") + "'\n", 0755);
  fqtest::write_recorder(s.programs.path(), "osascript", s.logs.path());
  auto r = fq::login_claude(s.ctx);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "Si è aperta una finestra: segui l'accesso nel browser, poi premi \"Ricontrolla\".");
  const auto args = fqtest::recorded_args(s.logs.path(), "osascript");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "-e");
  const std::string command = fqtest::terminal_command(args[1]);
  ASSERT_FALSE(command.empty()) << args[1];
  ASSERT_EQ(std::system(("/bin/sh -c " + fq::shell_quote(command)).c_str()), 0);
  EXPECT_EQ(fqtest::read_file(s.logs / "claude.ran"), "partito\n");
}

}  // namespace
