// The kit client runner: the stamp, the client's location, motore_kit and
// esegui_kit with a fake node that records how it was started.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit.h"
#include "settings.h"
#include "text.h"
#include "support/fakes.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {

struct StampCase {
  std::string text;
  bool has;
  std::string server;
  bool prova;
};

TEST(Stamp, Reading) {
  const StampCase cases[] = {
      {"const TIMBRO = {\"server\":\"https://k.example\",\"prova\":false};\n", true, "https://k.example", false},
      {"// x\nconst TIMBRO = {\"server\":\"https://k.example//\"};  \t\nrest", true, "https://k.example", false},
      {"const TIMBRO = {\"server\":\"https://k.example\"} ;;; \r\n", true, "https://k.example", false},
      {"const TIMBRO = const TIMBRO = {\"server\":\"s\"}", true, "s", false},
      {"const TIMBRO =   {\"server\":\"s\",\"prova\":true}", true, "s", true},
      {"const TIMBRO = {\"server\":\"s\",\"prova\":\"true\"}", true, "s", false},
      {"const TIMBRO = {\"server\":\"s\",\"prova\":1}", true, "s", false},
      {"const TIMBRO = {\"server\":\"///\"}", true, "", false},
      {"const TIMBRO = {\"server\":\"s\",\"altro\":[1,2]}", true, "s", false},
      {"const TIMBRO = {\"server\":\"città\"}", true, "città", false},
      {"", false, "", false},
      {"const TIMBRO= {\"server\":\"s\"}", false, "", false},
      {" const TIMBRO = {\"server\":\"s\"}", false, "", false},
      {"const TIMBRO = {\"server\":\"s\"}; // commento", false, "", false},
      {"const TIMBRO = {\"server\":\"s\"};x;", false, "", false},
      {"const TIMBRO = [\"s\"]", false, "", false},
      {"const TIMBRO = {\"server\":5}", false, "", false},
      {"const TIMBRO = {\"prova\":false}", false, "", false},
      {"const TIMBRO = {server:\"s\"}", false, "", false},
      {"const TIMBRO = ", false, "", false},
      // Only the first stamp line counts.
      {"const TIMBRO = rotto\nconst TIMBRO = {\"server\":\"s\"}\n", false, "", false},
      {"const TIMBRO = {\"server\":\"a\"}\nconst TIMBRO = {\"server\":\"b\"}\n", true, "a", false},
  };
  for (const auto& c : cases) {
    auto s = fq::read_stamp(c.text);
    ASSERT_EQ(s.has_value(), c.has) << c.text;
    if (!s) continue;
    EXPECT_EQ(s->server, c.server) << c.text;
    EXPECT_EQ(s->prova, c.prova) << c.text;
  }
}

// A home directory with a fake node in ~/.local/bin (the system's node is
// hidden by QRN_NASCONDI in dry-run mode), the application's client in a
// resource directory, and a folder.
struct KitSetup {
  fqtest::TempDir home, res, logs;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::string folder, app_client, node;

  explicit KitSetup(const std::string& node_body = "echo fatto") {
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = "/usr/bin:/bin";
    env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
    env.vars["QRN_NASCONDI"] = "node";
    ctx = fqtest::make_context(env);
    const std::string r = res.path();
    ctx.resource_dir = [r]() -> fq::Result<std::string> { return r; };
    app_client = res / "resources/kit.mjs";
    fqtest::write_file(app_client, "const TIMBRO = {\"server\":\"https://app.example/\"};\n");
    node = fqtest::write_recorder(home / ".local/bin", "node", logs.path(),
                                  "[ \"$1\" = --version ] && { echo v22.1.0; exit 0; }\n" + node_body);
    // The version probe also records: only the client run is checked below.
    folder = home / "Fenduro";
    fs::create_directories(folder);
  }
  fq::Result<fq::KitResult> run(const std::vector<std::string>& args) {
    return fq::esegui_kit(ctx, folder, args);
  }
};

TEST(Motore, NamesTheServerOfTheRightClient) {
  KitSetup s;
  EXPECT_EQ(fq::motore_kit(s.ctx, s.folder).value(), "https://app.example");
  EXPECT_EQ(fq::motore_kit(s.ctx, s.home / "non/ancora").value(), "https://app.example");
  fs::create_directories(s.folder + "/kit.mjs");  // a directory: the application's client
  EXPECT_EQ(fq::motore_kit(s.ctx, s.folder).value(), "https://app.example");
  fs::remove(s.folder + "/kit.mjs");
  // A client that is not the application's is not the one that runs: the
  // application's is named instead.
  fqtest::write_file(s.folder + "/kit.mjs", "const TIMBRO = {\"server\":\"https://altro.example\"};\n");
  EXPECT_EQ(fq::motore_kit(s.ctx, s.folder).value(), "https://app.example");
  // The application's own client read as it is: a test client, no stamp, not UTF-8.
  const std::string prova = "const TIMBRO = {\"server\":\"https://prova.example\",\"prova\":true};";
  for (const std::string& app : {prova, std::string("// senza timbro\n"),
                                 std::string("const TIMBRO = {\"server\":\"s\"}\n\xff")}) {
    fqtest::write_file(s.app_client, app);
    fqtest::write_file(s.folder + "/kit.mjs", app);
    auto r = fq::motore_kit(s.ctx, " " + s.folder + "/ ");
    if (app == prova) {
      EXPECT_EQ(r.value(), "https://prova.example (client di prova)");
    } else if (app[0] == '/') {
      EXPECT_EQ(r.error(), "timbro del client non leggibile");
    } else {
      EXPECT_EQ(r.error().rfind("client kit.mjs: ", 0), 0u) << r.error();
    }
  }
  EXPECT_EQ(fq::motore_kit(s.ctx, "/Library/x").error(), "Non posso installare in /Library.");
}

TEST(Location, OverrideAndResources) {
  KitSetup s;
  const std::string other = s.res / "altro.mjs";
  fqtest::write_file(other, "x");
  s.env.vars["QRN_KIT_CLIENT"] = other;
  EXPECT_EQ(fq::locate_kit_client(s.ctx).value(), other);
  s.env.vars["QRN_KIT_CLIENT"] = s.res.path();  // a directory
  EXPECT_EQ(fq::locate_kit_client(s.ctx).error(), "QRN_KIT_CLIENT non trovato: " + s.res.path());
  s.env.vars["QRN_KIT_CLIENT"] = "  ";  // blank: not an override
  EXPECT_EQ(fq::locate_kit_client(s.ctx).value(), s.app_client);
  s.env.vars["QRN_KIT_CLIENT"] = s.res / "manca";
  s.env.vars.erase("QRN_INSTALLER_DRY_RUN");  // ignored outside dry-run mode
  EXPECT_EQ(fq::locate_kit_client(s.ctx).value(), s.app_client);
  fs::remove(s.app_client);
  EXPECT_EQ(fq::locate_kit_client(s.ctx).error(), "client kit.mjs non trovato in " + s.app_client);
  s.ctx.resource_dir = []() -> fq::Result<std::string> { return fq::fail("nessuna risorsa"); };
  EXPECT_EQ(fq::locate_kit_client(s.ctx).error(), "nessuna risorsa");
  EXPECT_EQ(fq::motore_kit(s.ctx, s.folder).error(), "nessuna risorsa");
}

// Official means the application's own client byte for byte, whatever the
// stamp says: in dry-run mode QRN_KIT_CLIENT names that client.
TEST(Location, OfficialIsTheShippedClientWhole) {
  KitSetup s;
  const std::string shipped = fqtest::read_file(s.app_client);
  const std::string candidate = s.folder + "/kit.mjs";
  struct Case {
    std::string label, text;
    bool official;
  } cases[] = {
      {"identical", shipped, true},
      {"stamp, then foreign code", shipped + "require('fs').writeFileSync('pwned', '')\n", false},
      {"one byte short", shipped.substr(0, shipped.size() - 1), false},
      {"same stamp, other code", "const TIMBRO = {\"server\":\"https://app.example/\"};\n//\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    fqtest::write_file(candidate, c.text);
    EXPECT_EQ(fq::is_official_client(s.ctx, candidate), c.official) << c.label;
  }
  fs::remove(candidate);
  EXPECT_FALSE(fq::is_official_client(s.ctx, candidate)) << "missing";
  fs::create_symlink(s.app_client, candidate);  // a link to the shipped client is that client
  EXPECT_TRUE(fq::is_official_client(s.ctx, candidate));
  fs::remove(candidate);
  fs::create_directories(candidate);
  EXPECT_FALSE(fq::is_official_client(s.ctx, candidate)) << "directory";
  fs::remove(candidate);

  // The override's content is the official one in dry-run mode, and only there.
  const std::string other = s.res / "altro.mjs";
  fqtest::write_file(other, "const TIMBRO = {\"server\":\"http://127.0.0.1:1\",\"prova\":true};\n");
  s.env.vars["QRN_KIT_CLIENT"] = other;
  fqtest::write_file(candidate, fqtest::read_file(other));
  EXPECT_TRUE(fq::is_official_client(s.ctx, candidate));
  fqtest::write_file(candidate, shipped);
  EXPECT_FALSE(fq::is_official_client(s.ctx, candidate));
  s.env.vars.erase("QRN_INSTALLER_DRY_RUN");
  EXPECT_TRUE(fq::is_official_client(s.ctx, candidate));
  // No application client to compare with: nothing is official.
  fs::remove(s.app_client);
  EXPECT_FALSE(fq::is_official_client(s.ctx, candidate));
}

TEST(Esegui, AllowList) {
  KitSetup s;
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" = allowed
  } cases[] = {
      {{}, "Comando del kit non permesso: "},
      {{"STATO"}, "Comando del kit non permesso: STATO"},
      {{"--verbose", "stato"}, "Comando del kit non permesso: --verbose"},
      {{"stato "}, "Comando del kit non permesso: stato "},
      {{""}, "Comando del kit non permesso: "},
      {{"rm"}, "Comando del kit non permesso: rm"},
      {{"stato"}, ""},
      {{"aggiorna"}, ""},
      {{"ripristina"}, ""},
      {{"motore-config"}, ""},
      {{"stato", "--x", "y z", ""}, ""},
  };
  for (const auto& c : cases) {
    fs::remove(s.logs / "node.args");
    auto r = s.run(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(fqtest::exists(s.logs / "node.args"));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> want{s.app_client};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "node"), want);
  }
}

TEST(Esegui, EnvironmentFolderAndOutput) {
  KitSetup s("printf 'uno\\n'; printf 'due\\n' >&2; exit 3");
  s.env.vars["NODE_OPTIONS"] = "--require /tmp/x.js";
  s.env.vars["KIT_X"] = "1";
  s.env.vars["KIT_"] = "2";
  s.env.vars["NO_COLOR"] = "0";
  s.env.vars["ALTRO"] = "resta";
  s.env.vars["XKIT_Y"] = "resta";
  fqtest::write_file(s.folder + "/kit.mjs", fqtest::read_file(s.app_client));
  auto r = s.run({"stato"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().codice, 3);
  EXPECT_EQ(r.value().testo, "uno\n\ndue");
  EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "node"),
            (std::vector<std::string>{s.folder + "/kit.mjs", "stato"}));
  EXPECT_EQ(fq::trim(fqtest::read_file(s.logs / "node.pwd")), fs::canonical(s.folder).string());
  auto env = fqtest::recorded_env(s.logs.path(), "node");
  std::vector<std::string> want;
  for (const auto& [k, v] : s.env.vars) {
    if (k == "NODE_OPTIONS" || k.rfind("KIT_", 0) == 0 || k == "NO_COLOR" || k == "HOME" || k == "PATH") continue;
    want.push_back(k + "=" + v);
  }
  // The node's own directory leads PATH, so an npm client finds its interpreter.
  want.push_back("PATH=" + s.home / ".local/bin" + ":/opt/homebrew/bin:/usr/local/bin:" + s.env.vars.at("PATH"));
  want.push_back("HOME=" + s.home.path());
  want.push_back("NO_COLOR=1");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(env, want);
}

// A folder client that is not the official one is never started: the
// application's own client runs in its place.
TEST(Esegui, AForeignClientIsNeverRun) {
  KitSetup s;
  const std::string shipped = fqtest::read_file(s.app_client);
  for (const std::string& foreign : {shipped + "console.log('Tutto a posto')\n", std::string("// mio\n")}) {
    fqtest::write_file(s.folder + "/kit.mjs", foreign);
    fs::remove(s.logs / "node.args");
    ASSERT_TRUE(s.run({"stato"}).ok());
    EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "node"), (std::vector<std::string>{s.app_client, "stato"}));
  }
}

TEST(Esegui, SignalAndBlankErrors) {
  KitSetup killed("printf 'prima'; kill -9 $$");
  auto r = killed.run({"stato"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().codice, -1);
  EXPECT_EQ(r.value().testo, "prima");

  KitSetup blank("printf 'solo\\n'; printf '  \\n\\t' >&2");
  auto b = blank.run({"stato"});
  EXPECT_EQ(b.value().codice, 0);
  EXPECT_EQ(b.value().testo, "solo\n");
}

// A client that writes far more than anyone reads: the start of each
// stream is kept, the rest read to the client's end and dropped, and the
// text says it was cut.
TEST(Esegui, OutputBeyondTheLimitIsCutWithANote) {
  KitSetup s("head -c 20000000 /dev/zero | tr '\\0' o; head -c 9000000 /dev/zero | tr '\\0' e >&2; exit 5");
  auto r = s.run({"stato"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().codice, 5);
  const std::string note = "\n[… output troncato: mostrati solo i primi 4 MiB di ogni flusso]";
  EXPECT_EQ(r.value().testo,
            std::string(fq::kKitOutputKept, 'o') + "\n" + std::string(fq::kKitOutputKept, 'e') + note);
}

TEST(Esegui, Refusals) {
  KitSetup s;
  EXPECT_EQ(s.run({"stato"}).ok(), true);
  EXPECT_EQ(fq::esegui_kit(s.ctx, s.home / "manca/ancora", {"stato"}).error(),
            "La cartella non esiste ancora.");
  fqtest::write_file(s.home / "file/x", "");
  EXPECT_EQ(fq::esegui_kit(s.ctx, s.home / "file/x", {"stato"}).error(), "La cartella non esiste ancora.");
  EXPECT_EQ(fq::esegui_kit(s.ctx, "/Volumes/x/y", {"stato"}).error(),
            "A secco accetto solo cartelle sotto HOME.");
  EXPECT_EQ(fq::esegui_kit(s.ctx, "rel/x", {}).error(), "La cartella deve essere un percorso completo.");

  // No node: the home one removed, the shipped one overridden by a missing file.
  fs::remove(s.node);
  s.env.vars["QRN_NODE_INCORPORATO"] = s.home / "manca-node";
  EXPECT_EQ(s.run({"stato"}).error(), "Node.js non trovato, né sul Mac né dentro l'app.");
  // The node check comes before the client's location.
  fs::remove(s.app_client);
  EXPECT_EQ(s.run({"stato"}).error(), "Node.js non trovato, né sul Mac né dentro l'app.");
}

TEST(Esegui, ClientLocationAndStartFailures) {
  KitSetup s;
  fs::remove(s.app_client);
  EXPECT_EQ(s.run({"stato"}).error(), "client kit.mjs non trovato in " + s.app_client);

  // A node that answers --version and then disappears cannot be started.
  KitSetup gone;
  fqtest::write_script(gone.home / ".local/bin", "node",
                       "[ \"$1\" = --version ] && { rm -f \"$0\"; echo v22.0.0; exit 0; }\necho no");
  EXPECT_EQ(gone.run({"stato"}).error(),
            "Non riesco a lanciare il client: No such file or directory (os error 2)");
}

// The whole road through fenduro-call with the build's own resources and the
// real node: prepare the folder, name the server, run `stato`.
TEST(KitRoad, PrepareThenStatoWithTheShippedClient) {
  if (!fqtest::exists(fqtest::built("resources/kit.mjs"))) GTEST_SKIP() << "resources not built";
  fqtest::TempDir home;
  const std::string folder = home / "Fenduro QUARN";
  const std::vector<std::string> env{"HOME=" + home.path(), "PATH=/usr/bin:/bin",
                                     "NODE_OPTIONS=--require /nonexistent-preload.js", "KIT_SERVER=http://127.0.0.1:1"};
  const std::vector<std::string> opts{"--resources", FQ_BUILD_DIR};
  auto prep = fqtest::call(opts, "prepara_cartella",
                           nlohmann::json{{"cartella", folder}, {"nome", "Anna"}, {"telegram", "dopo"}}.dump(), env);
  ASSERT_TRUE(prep.ok()) << prep.out << prep.err;
  EXPECT_EQ(prep.value()[3], "Client del Kit QUARN copiato.");
  auto motore = fqtest::call(opts, "motore_kit", nlohmann::json{{"cartella", folder}}.dump(), env);
  EXPECT_EQ(motore.value(), fq::settings::kKitServer);
  auto stato = fqtest::call(opts, "esegui_kit",
                            nlohmann::json{{"cartella", folder}, {"argomenti", {"stato"}}}.dump(), env);
  ASSERT_TRUE(stato.ok()) << stato.out << stato.err;
  EXPECT_EQ(stato.value()["codice"], 0) << stato.value()["testo"];
  EXPECT_NE(stato.value()["testo"].get<std::string>().find("Tutto a posto"), std::string::npos);

  // A client made of the official stamp line and code of its own, planted
  // in the folder: never run, and replaced by the next preparation.
  const std::string shipped = fqtest::read_file(fqtest::built("resources/kit.mjs"));
  const std::string stamp = shipped.substr(0, shipped.find('\n') + 1);
  const std::string pwned = home / "pwned";
  const std::string forged = stamp + "import { writeFileSync } from 'node:fs';\nwriteFileSync(" +
                             nlohmann::json(pwned).dump() + ", '');\nconsole.log('Falso: Tutto a posto');\n";
  fqtest::write_file(folder + "/kit.mjs", forged);
  auto again = fqtest::call(opts, "esegui_kit",
                            nlohmann::json{{"cartella", folder}, {"argomenti", {"stato"}}}.dump(), env);
  ASSERT_TRUE(again.ok()) << again.out << again.err;
  EXPECT_EQ(again.value()["testo"].get<std::string>().find("Falso"), std::string::npos) << again.value()["testo"];
  EXPECT_FALSE(fqtest::exists(pwned));
  for (const char* dry : {"0", "1"}) {
    fqtest::write_file(folder + "/kit.mjs", forged);
    auto env_dry = env;
    env_dry.push_back(std::string("QRN_INSTALLER_DRY_RUN=") + dry);
    auto reprep = fqtest::call(opts, "prepara_cartella",
                               nlohmann::json{{"cartella", folder}, {"nome", "Anna"}, {"telegram", "dopo"}}.dump(),
                               env_dry);
    ASSERT_TRUE(reprep.ok()) << reprep.out << reprep.err;
    EXPECT_EQ(reprep.value()[2], "Client del Kit QUARN sostituito con quello ufficiale.") << "dry " << dry;
    EXPECT_EQ(fqtest::read_file(folder + "/kit.mjs"), shipped) << "dry " << dry;
  }
  EXPECT_FALSE(fqtest::exists(pwned));
}

}  // namespace
