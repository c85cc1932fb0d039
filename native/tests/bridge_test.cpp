// The command table's argument decoding: refusals happen before any body
// runs, so a refused call starts no program and writes nothing.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "support/fixture.h"

namespace {

struct BridgeCase {
  const char* name;
  const char* args;
  const char* expected_error;  // substring of the refusal
};

class BridgeRefusal : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(BridgeRefusal, IsRefusedBeforeTheBodyRuns) {
  const BridgeCase& c = GetParam();
  fqtest::TempDir home;
  fqtest::TempDir programs;
  // Every program the body could start records that it ran.
  for (const char* p : {"bash", "curl", "osascript", "open", "date", "sw_vers", "sysctl"}) {
    fqtest::write_script(programs.path(), p, "echo ran >> '" + home / "ran" + "'");
  }
  // "HOME" in the arguments stands for the test's home directory.
  std::string args = c.args;
  for (size_t at; (at = args.find("HOME")) != std::string::npos;) args.replace(at, 4, home.path());
  auto r = fqtest::call({"--programs", programs.path()}, c.name, args,
                        {"HOME=" + home.path(), "PATH=/usr/bin:/bin", "QRN_INSTALLER_DRY_RUN=1"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.error().find(c.expected_error), std::string::npos) << r.error();
  EXPECT_FALSE(fqtest::exists(home / "ran"));
  EXPECT_FALSE(fqtest::exists(home / "installer-stub.log"));
  EXPECT_FALSE(fqtest::exists(home / "F"));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeRefusal,
    ::testing::Values(
        BridgeCase{"Ambiente", "{}", "Ambiente"},
        BridgeCase{"ambient", "{}", "ambient"},
        BridgeCase{"ambientex", "{}", "ambientex"},
        BridgeCase{"prepara_cartella", R"({"cartella":"HOME/F","nome":"Anna"})", "telegram"},
        BridgeCase{"prepara_cartella", R"({"cartella":5,"nome":"HOME/F","telegram":"dopo"})",
                   "cartella"},
        BridgeCase{"esegui_kit", R"({"cartella":"/x/y/z","argomenti":"stato"})", "argomenti"},
        BridgeCase{"esegui_kit", R"({"cartella":"/x/y/z","argomenti":["stato",1]})", "argomenti"},
        BridgeCase{"esegui_kit", R"({"argomenti":["stato"]})", "cartella"},
        BridgeCase{"apri_link", "{}", "url"},
        BridgeCase{"apri_link", R"({"url":null})", "url"},
        BridgeCase{"apri_cartella", "[]", "cartella"},
        BridgeCase{"salva_ricordo", R"({"cartella":"HOME/F"})", "nome"},
        BridgeCase{"controlla_cartella", "{}", "cartella"},
        BridgeCase{"controlla_cartella", R"({"cartella":["HOME/F"]})", "cartella"},
        BridgeCase{"salva_ricordo", R"({"cartella":["HOME/F"],"nome":"Anna"})", "cartella"},
        // A NUL would cut a path short where the system reads it.
        BridgeCase{"prepara_cartella", R"({"cartella":"HOME/Library\u0000/F","nome":"Anna","telegram":"dopo"})",
                   "cartella non valido per il comando prepara_cartella: il testo contiene un carattere nullo"},
        BridgeCase{"prepara_cartella", R"({"cartella":"HOME\u0000/F","nome":"Anna","telegram":"dopo"})",
                   "carattere nullo"},
        BridgeCase{"prepara_cartella", R"({"cartella":"HOME/F","nome":"An\u0000na","telegram":"dopo"})",
                   "nome non valido"},
        BridgeCase{"esegui_kit", R"({"cartella":"HOME/F","argomenti":["stato","\u0000"]})",
                   "argomenti non valido"},
        BridgeCase{"apri_cartella", R"({"cartella":"HOME\u0000"})", "carattere nullo"},
        BridgeCase{"apri_link", R"({"url":"https://fenduro.example/grazie\u0000x"})", "carattere nullo"}));

// Arguments nested far deeper than any call needs get the bridge's ordinary
// rejection, from fenduro-call as from the window's path.
TEST(Bridge, DeepNestingIsRefusedAtDecoding) {
  fqtest::TempDir home;
  const std::string deep = R"({"cartella":)" + std::string(65000, '[') + std::string(65000, ']') + "}";
  auto r = fqtest::call({}, "apri_cartella", deep, {"HOME=" + home.path(), "QRN_INSTALLER_DRY_RUN=1"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "{\"err\":\"Messaggio non valido per il ponte dei comandi.\"}\n");
}

TEST(Bridge, RefusalsNameCommandAndKey) {
  fqtest::FakeEnvironment env;
  auto ctx = fqtest::make_context(env);
  auto missing = fq::dispatch(ctx, "prepara_cartella", {{"cartella", "/a/b/c"}, {"nome", "x"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("prepara_cartella"), std::string::npos);
  EXPECT_NE(missing.error().find("telegram"), std::string::npos);

  auto wrong = fq::dispatch(ctx, "motore_kit", {{"cartella", 3}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().find("motore_kit"), std::string::npos);
  EXPECT_NE(wrong.error().find("numero"), std::string::npos);

  auto unknown = fq::dispatch(ctx, "apri_tutto", nlohmann::json::object());
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("apri_tutto"), std::string::npos);
}

TEST(Bridge, TableHoldsEveryCommand) {
  const auto& names = fq::command_names();
  const std::vector<std::string_view> expected{
      "ambiente",         "questo_mac", "codice_telegram", "installa_claude",
      "login_claude",     "scegli_cartella", "controlla_cartella", "prepara_cartella", "motore_kit",
      "esegui_kit",       "apri_fenduro", "apri_cartella", "apri_link",
      "leggi_ricordo",    "salva_ricordo"};
  EXPECT_EQ(names, expected);
}

}  // namespace
