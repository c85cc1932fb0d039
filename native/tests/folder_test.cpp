// The folder rules and the home folder preparation: refusals, the starter
// copy that never overwrites, the identity section, the kit client, the
// installation record, and that nothing the user had is lost.
#include <gtest/gtest.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>

#include "files.h"
#include "folder.h"
#include "settings.h"
#include "support/fakes.h"
#include "support/fixture.h"
#include "support/open_hook.h"

namespace fs = std::filesystem;

namespace {

const std::string kHome = "/Users/anna";
const std::string kInside = "Scegli una cartella dentro la tua home, non la home stessa.";
const std::string kNormal = "Scegli una cartella normale, per esempio dentro Documenti.";
const std::string kFull = "La cartella deve essere un percorso completo.";
const std::string kDry = "A secco accetto solo cartelle sotto HOME.";
const std::string kControl = "Il percorso contiene caratteri di controllo: scegli una cartella con un nome normale.";

struct RuleCase {
  std::string arg;
  std::string normal;  // expected outside dry-run: "=path" when accepted, else the message
  std::string dry;     // the same in dry-run mode
};

void expect_rules(const RuleCase& c, bool ignore_case) {
  for (bool dry : {false, true}) {
    const std::string& want = dry ? c.dry : c.normal;
    auto r = fq::folder_rules(c.arg, kHome, dry, ignore_case);
    if (want[0] == '=') {
      ASSERT_TRUE(r.ok()) << "[" << c.arg << "] dry=" << dry << ": " << r.error();
      EXPECT_EQ(r.value(), want.substr(1));
    } else {
      ASSERT_FALSE(r.ok()) << "[" << c.arg << "] dry=" << dry << " accepted " << r.value();
      EXPECT_EQ(r.error(), want) << "[" << c.arg << "] dry=" << dry;
    }
  }
}

// Letter case as typed counts (a file system that tells case apart).
class FolderRules : public ::testing::TestWithParam<RuleCase> {};
TEST_P(FolderRules, DecideInOrder) { expect_rules(GetParam(), false); }

// Letter case ignored, as on the Mac's disks: /library/x is /Library/x.
class FolderRulesIgnoringCase : public ::testing::TestWithParam<RuleCase> {};
TEST_P(FolderRulesIgnoringCase, DecideInOrder) { expect_rules(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(
    Table, FolderRules,
    ::testing::Values(
        RuleCase{"~/Fenduro", kFull, kFull}, RuleCase{"Documenti/Fenduro", kFull, kFull},
        RuleCase{"", kFull, kFull}, RuleCase{"   ", kFull, kFull}, RuleCase{"./x/y/z", kFull, kFull},
        RuleCase{"  /Users/anna/Fenduro \n", "=/Users/anna/Fenduro", "=/Users/anna/Fenduro"},
        RuleCase{"/Users/anna/Fenduro/", "=/Users/anna/Fenduro/", "=/Users/anna/Fenduro/"},
        RuleCase{"/Users/anna/Il mio Fenduro", "=/Users/anna/Il mio Fenduro",
                 "=/Users/anna/Il mio Fenduro"},
        RuleCase{"/Users/anna/../bob/x", "Percorso non valido.", "Percorso non valido."},
        RuleCase{"/System/..", "Percorso non valido.", "Percorso non valido."},
        RuleCase{"/Users/anna", kInside, kInside}, RuleCase{"/Users/anna/", kInside, kInside},
        RuleCase{"//Users//anna/./", kInside, kInside}, RuleCase{"/", kInside, kInside},
        RuleCase{"/Users", kInside, kInside}, RuleCase{"/System", kInside, kInside},
        RuleCase{"/System/x", "Non posso installare in /System.", "Non posso installare in /System."},
        RuleCase{"/Library/x", "Non posso installare in /Library.", "Non posso installare in /Library."},
        RuleCase{"/LibraryX/y", "=/LibraryX/y", kDry},
        RuleCase{"/library/x", "=/library/x", kDry},
        RuleCase{"/usr/local/x", "Non posso installare in /usr.", "Non posso installare in /usr."},
        RuleCase{"/bin/x", "Non posso installare in /bin.", "Non posso installare in /bin."},
        RuleCase{"/sbin/x", "Non posso installare in /sbin.", "Non posso installare in /sbin."},
        RuleCase{"/etc/x", "Non posso installare in /etc.", "Non posso installare in /etc."},
        RuleCase{"/private/tmp/x", "Non posso installare in /private.",
                 "Non posso installare in /private."},
        RuleCase{"/Applications/F", "Non posso installare in /Applications.",
                 "Non posso installare in /Applications."},
        RuleCase{"/Users/anna/Library/x", kNormal, kNormal},
        RuleCase{"/Users/anna/Library", kNormal, kNormal},
        RuleCase{"/Users/anna/.claude/x", kNormal, kNormal},
        RuleCase{"/Users/anna/Libraryx/F", "=/Users/anna/Libraryx/F", "=/Users/anna/Libraryx/F"},
        RuleCase{"/Users/anna/Documenti/Library", "=/Users/anna/Documenti/Library",
                 "=/Users/anna/Documenti/Library"},
        RuleCase{"/Volumes/Disco/Fenduro", "=/Volumes/Disco/Fenduro", kDry},
        RuleCase{"/Users/annabella/F", "=/Users/annabella/F", kDry},
        RuleCase{"/Users/anna/" + std::string(5000, 'a'), "=/Users/anna/" + std::string(5000, 'a'),
                 "=/Users/anna/" + std::string(5000, 'a')},
        RuleCase{"/Users/anna/library/x", "=/Users/anna/library/x", "=/Users/anna/library/x"},
        RuleCase{"/users/anna/Fenduro", "=/users/anna/Fenduro", kDry},
        // Control characters would act as keys once Terminal types the
        // path: Ctrl-U erases the line typed before it.
        RuleCase{"/Users/anna/F\x15touch /tmp/x", kControl, kControl},
        RuleCase{"/Users/anna/F\tG", kControl, kControl},
        RuleCase{"/Users/anna/F\x7f", kControl, kControl},
        RuleCase{"/Users/anna/F\xc2\x9b" "2J", kControl, kControl},  // U+009B, C1
        RuleCase{std::string("/Users/anna/F\0x", 15), kControl, kControl},
        RuleCase{"/Users/anna/F\xc2\xa0\xc3\xa8", "=/Users/anna/F\xc2\xa0\xc3\xa8",
                 "=/Users/anna/F\xc2\xa0\xc3\xa8"}));

INSTANTIATE_TEST_SUITE_P(
    Table, FolderRulesIgnoringCase,
    ::testing::Values(
        RuleCase{"/library/x", "Non posso installare in /Library.", "Non posso installare in /Library."},
        RuleCase{"/SYSTEM/x", "Non posso installare in /System.", "Non posso installare in /System."},
        RuleCase{"/USR/local/x", "Non posso installare in /usr.", "Non posso installare in /usr."},
        RuleCase{"/applications/F", "Non posso installare in /Applications.",
                 "Non posso installare in /Applications."},
        // LONG S folds to s, as the Mac folds it.
        RuleCase{"/u\xC5\xBFr/local/x", "Non posso installare in /usr.", "Non posso installare in /usr."},
        RuleCase{"/LibraryX/y", "=/LibraryX/y", kDry},
        RuleCase{"/USERS/ANNA", kInside, kInside}, RuleCase{"/users/anna/", kInside, kInside},
        RuleCase{"/Users/anna/library/x", kNormal, kNormal},
        RuleCase{"/users/ANNA/LIBRARY", kNormal, kNormal},
        RuleCase{"/Users/anna/.Claude/x", kNormal, kNormal},
        RuleCase{"/Users/anna/Documenti/library", "=/Users/anna/Documenti/library",
                 "=/Users/anna/Documenti/library"},
        // Under HOME whatever the case; the answer keeps the case typed.
        RuleCase{"/users/anna/Fenduro", "=/users/anna/Fenduro", "=/users/anna/Fenduro"},
        RuleCase{"/Users/annabella/F", "=/Users/annabella/F", kDry}));

TEST(FolderRulesIgnoringCaseHome, KelvinSignFoldsToK) {
  EXPECT_EQ(fq::folder_rules("/Users/\xE2\x84\xAA" "arl/Library/x", "/Users/karl", false, true).error(),
            kNormal);
  EXPECT_TRUE(fq::folder_rules("/Users/\xE2\x84\xAA" "arl/Library/x", "/Users/karl", false, false).ok());
}

TEST(FolderRulesContext, ReadHomeAndDryRunNow) {
  fqtest::FakeEnvironment env;
  fqtest::TempDir home, account;
  auto ctx = fqtest::make_context(env);
  env.vars["HOME"] = home.path();
  EXPECT_TRUE(fq::checked_folder(ctx, "/Volumes/Disco/F").ok());
  env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  EXPECT_EQ(fq::checked_folder(ctx, "/Volumes/Disco/F").error(), kDry);
  env.vars["QRN_INSTALLER_DRY_RUN"] = " 1";
  EXPECT_TRUE(fq::checked_folder(ctx, "/Volumes/Disco/F").ok());
  env.vars.erase("HOME");  // the account's home, read now
  ctx.account_home = [&] { return std::optional<std::string>(account.path()); };
  EXPECT_EQ(fq::checked_folder(ctx, account.path()).error(), kInside);
  EXPECT_EQ(fq::checked_folder(ctx, account / "x/y").value(), account / "x/y");
}

// The rules apply to where a path leads as well: a link (on a Mac,
// /Volumes/<startup disk> -> /) is no way round them. The answer keeps the
// path as typed.
TEST(FolderRulesResolved, LinksLeadToTheRefusalOfTheirTarget) {
  fqtest::TempDir t;
  const std::string home = t / "anna";
  fs::create_directories(home + "/Library");
  fs::create_directories(home + "/Documenti");
  fs::create_directories(t / "fuori");
  fs::create_directory_symlink("/", t / "Disco");                   // a startup disk's volume
  fs::create_directory_symlink(home + "/Library", home + "/Scorciatoia");
  fs::create_directory_symlink(home + "/Documenti", home + "/Doc");
  fs::create_directory_symlink(t / "fuori", home + "/Fuori");
  fs::create_directory_symlink(home, t / "casa");                   // a home reached through a link
  struct Case {
    std::string arg, home;
    bool dry;
    std::string want;  // "=" + accepted path, or the refusal
  } cases[] = {
      {t / "Disco" + home + "/Library/F", home, false, kNormal},
      {t / "Disco/etc/F", home, false, "Non posso installare in /etc."},
      {home + "/Scorciatoia/F", home, false, kNormal},
      {home + "/Scorciatoia/nuova/più/giù", home, false, kNormal},  // not there yet
      {home + "/Doc/Fenduro", home, true, "=" + home + "/Doc/Fenduro"},
      {home + "/Fuori/F", home, false, "=" + home + "/Fuori/F"},
      {home + "/Fuori/F", home, true, kDry},
      {t / "Disco" + home, home, false, kInside},
      {t / "casa/Documenti/F", t / "casa", true, "=" + t / "casa/Documenti/F"},
      {t / "casa/Library/F", home, false, kNormal},
  };
  for (const auto& c : cases) {
    auto r = fq::folder_rules_resolved(c.arg, c.home, c.dry);
    if (c.want[0] == '=') {
      ASSERT_TRUE(r.ok()) << c.arg << ": " << r.error();
      EXPECT_EQ(r.value(), c.want.substr(1));
    } else {
      ASSERT_FALSE(r.ok()) << c.arg << " accepted";
      EXPECT_EQ(r.error(), c.want) << c.arg;
    }
  }
}

TEST(Picker, TitleAndUnreadableName) {
  fqtest::FakeEnvironment env;
  auto ctx = fqtest::make_context(env);
  std::string title;
  std::string answer = "/Users/anna/Città";
  ctx.pick_folder = [&](const std::string& t) -> std::optional<std::string> {
    title = t;
    return answer;
  };
  EXPECT_EQ(fq::scegli_cartella(ctx).value(), std::optional<std::string>("/Users/anna/Città"));
  EXPECT_EQ(title, "Dove vive il tuo Fenduro");
  // Made lossy, this name would be another folder's.
  answer = "/Users/anna/F\xff" "x";
  EXPECT_EQ(fq::scegli_cartella(ctx).error(),
            "Il nome della cartella scelta ha caratteri che non riesco a leggere: rinominala o scegline un'altra.");
  ctx.pick_folder = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(fq::scegli_cartella(ctx).value(), std::nullopt);
}

// ---- controlla_cartella ---------------------------------------------------

// Every entry under `dir`, links not followed, with its kind and mode.
std::vector<std::string> tree_of(const std::string& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().string() + " " + std::to_string(static_cast<int>(it->symlink_status().type())) +
                  " " + std::to_string(static_cast<int>(it->symlink_status().permissions())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What is there, or the refusal, in both modes; the folder rules of the
// preparation with links resolved; nothing made, changed or journaled.
TEST(Controlla, TellsWhatIsThereAndTouchesNothing) {
  fqtest::TempDir t;
  const std::string home = t / "anna";
  fs::create_directories(home + "/Library");
  fs::create_directories(home + "/Vuota");
  fqtest::write_file(home + "/SoloFinder/.DS_Store", "x");
  fqtest::write_file(home + "/Pronta/.kit/installer.json", "{}");
  fqtest::write_file(home + "/Pronta/CLAUDE.md", "# Mappa\n");
  fqtest::write_file(home + "/Documenti/lettera.txt", "Cara...\n");
  fqtest::write_file(home + "/Documenti/.nascosto", "");
  fqtest::write_file(t / "altrove/.kit/installer.json", "{}");
  fs::create_directories(home + "/KitCollegato");
  fs::create_directory_symlink(t / "altrove/.kit", home + "/KitCollegato/.kit");
  fqtest::write_file(home + "/SoloKit/.kit/altro.json", "{}");
  fqtest::write_file(home + "/nota.txt", "");
  fs::create_directory_symlink(home + "/Vuota", home + "/VersoVuota");
  fs::create_directory_symlink(home + "/Library", home + "/Scorciatoia");
  fs::create_symlink(home + "/manca", home + "/Rotto");
  const std::string file = home + "/nota.txt";
  struct Case {
    std::string arg;
    std::string want;  // "=" + state, or the refusal (dry-run: the same)
  } cases[] = {
      {home + "/Nuova", "=nuova"},
      {"  " + home + "/Nuova/più/giù/ ", "=nuova"},
      {home + "/Vuota", "=vuota"},
      {home + "/SoloFinder", "=vuota"},
      {home + "/VersoVuota", "=vuota"},
      {home + "/Pronta", "=fenduro"},
      {home + "/Pronta/", "=fenduro"},
      {home + "/Documenti", "=altro"},
      {home + "/KitCollegato", "=altro"},  // a linked .kit is not the installer's
      {home + "/SoloKit", "=altro"},
      {"~/Fenduro", kFull},
      {"Documenti/Fenduro", kFull},
      {home, kInside},
      {home + "/Library/F", kNormal},
      {home + "/Scorciatoia/F", kNormal},
      {home + "/../bob/F", "Percorso non valido."},
      {file, file + " è un file, non una cartella: scegli un altro nome o un'altra posizione."},
      {file + "/F/G", file + " è un file, non una cartella: scegli un altro nome o un'altra posizione."},
      {home + "/Rotto", home + "/Rotto è un collegamento che non porta a nessuna cartella: scegli un altro nome."},
  };
  const auto before = tree_of(t.path());
  for (const bool dry : {false, true}) {
    fqtest::FakeEnvironment env;
    env.vars["HOME"] = home;
    if (dry) env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
    const auto ctx = fqtest::make_context(env);
    for (const auto& c : cases) {
      auto r = fq::controlla_cartella(ctx, c.arg);
      if (c.want[0] == '=') {
        ASSERT_TRUE(r.ok()) << c.arg << ": " << r.error();
        EXPECT_EQ(fq::folder_content_name(r.value()), c.want.substr(1)) << c.arg;
      } else {
        ASSERT_FALSE(r.ok()) << c.arg << " accepted as " << fq::folder_content_name(r.value());
        EXPECT_EQ(r.error(), c.want) << c.arg;
      }
    }
    // Outside the home: accepted outside dry-run mode only, as prepared.
    auto outside = fq::controlla_cartella(ctx, t / "altrove");
    if (dry) {
      EXPECT_EQ(outside.error(), kDry);
    } else {
      ASSERT_TRUE(outside.ok()) << outside.error();
      EXPECT_EQ(outside.value(), fq::FolderContent::prepared);
    }
  }
  EXPECT_EQ(tree_of(t.path()), before);
  EXPECT_FALSE(fqtest::exists(home + "/installer-stub.log"));
}

// The wire shape, through the command table as the page calls it.
TEST(Controlla, AnswersTheStateAsARecord) {
  fqtest::TempDir home;
  fs::create_directories(home / "Vuota");
  const std::vector<std::string> env{"HOME=" + home.path(), "QRN_INSTALLER_DRY_RUN=1"};
  auto empty = fqtest::call({}, "controlla_cartella", R"({"cartella":")" + home / "Vuota" + R"("})", env);
  EXPECT_EQ(empty.out, "{\"ok\":{\"stato\":\"vuota\"}}\n");
  auto refused = fqtest::call({}, "controlla_cartella", R"({"cartella":"~/F"})", env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.error(), kFull);
}

// ---- prepara_cartella -----------------------------------------------------

std::string official_client() {
  return std::string("const TIMBRO = {\"server\":\"") + fq::settings::kKitServer +
         "\",\"prova\":false};\nconsole.log('ufficiale');\n";
}

// A home directory, a resource directory with a starter set and the
// official client, and a fake /bin/date.
struct HomeSetup {
  fqtest::TempDir home, res, programs;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::string folder;

  HomeSetup() {
    fqtest::write_fake_date(programs.path());
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = "/usr/bin:/bin";
    ctx = fqtest::make_context(env, programs.path());
    const std::string r = res.path();
    ctx.resource_dir = [r]() -> fq::Result<std::string> { return r; };
    const std::string s = res / "resources/starter/";
    fqtest::write_file(s + "CLAUDE.md", "# Mappa\nSei il Fenduro.\n");
    fqtest::write_file(s + "memoria/README.md", "memoria\n");
    fqtest::write_file(s + "stato/in-corso.md", "niente\n");
    fqtest::write_file(s + "strumenti/avvia.sh", "#!/bin/sh\n", 0751);
    fqtest::write_file(s + "strumenti/kit.mjs", "non il client\n");
    fqtest::write_file(s + "kit.mjs", "NON COPIARE\n");
    fqtest::write_file(s + ".DS_Store", "x");
    fqtest::write_file(s + "memoria/.DS_Store_copia", "x");
    fqtest::write_file(res / "resources/kit.mjs", official_client(), 0640);
    folder = home / "Documenti/Fenduro";
  }
  fq::Result<std::vector<std::string>> run(const std::string& nome = "Anna",
                                           const std::string& telegram = "dopo") {
    return fq::prepara_cartella(ctx, folder, nome, telegram);
  }
  std::string in(const std::string& rel) const { return folder + "/" + rel; }
};

std::string identity(const std::string& name) {
  return "## Chi sono\nMi chiamo " + name +
         ". Il Fenduro risponde e firma a nome mio. Niente esce senza il mio ok.\n\n";
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Prepara, FirstAndSecondRun) {
  HomeSetup s;
  auto first = s.run("  Zoë Rossi ", "dopo");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), (std::vector<std::string>{
                               "Cartella pronta: " + s.folder, "Starter: 5 file copiati",
                               "Mappa personalizzata con il tuo nome.",
                               "Client del Kit QUARN copiato.",
                               "Creato \"Avvia il Fenduro.command\": con un doppio clic avvia il Fenduro in Terminale.",
                               "Impostazioni salvate."}));
  EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), identity("Zoë Rossi") + "# Mappa\nSei il Fenduro.\n");
  EXPECT_EQ(fqtest::read_file(s.in("kit.mjs")), official_client());
  EXPECT_EQ(mode_of(s.in("kit.mjs")), 0640u);
  EXPECT_EQ(fqtest::read_file(s.in("strumenti/kit.mjs")), "non il client\n");
  EXPECT_EQ(mode_of(s.in("strumenti/avvia.sh")), 0751u);
  EXPECT_FALSE(fqtest::exists(s.in(".DS_Store")));
  EXPECT_FALSE(fqtest::exists(s.in("memoria/.DS_Store_copia")));
  const std::string record =
      std::string("{\n  \"a_secco\": false,\n  \"installato_il\": \"") + fqtest::kFixedTimestamp +
      "\",\n  \"nome\": \"Zoë Rossi\",\n  \"telegram\": \"dopo\",\n  \"versione_installer\": \"" +
      fq::settings::kVersion + "\"\n}";
  EXPECT_EQ(fqtest::read_file(s.in(".kit/installer.json")), record);

  // The user edits a starter file, then the installer runs again in dry-run mode.
  fqtest::write_file(s.in("memoria/README.md"), "le mie note\n", 0600);
  s.env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  auto second = s.run("Bea", "dopo \"ora\"\n");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(),
            (std::vector<std::string>{"Cartella pronta: " + s.folder,
                                      "Starter: 0 file copiati, 5 già presenti lasciati com'erano",
                                      "Mappa aggiornata con il nuovo nome.", "Impostazioni salvate.",
                                      "A SECCO: nessun servizio automatico registrato, nessun accesso."}));
  EXPECT_EQ(fqtest::read_file(s.in("memoria/README.md")), "le mie note\n");
  EXPECT_EQ(mode_of(s.in("memoria/README.md")), 0600u);
  EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), identity("Bea") + "# Mappa\nSei il Fenduro.\n");
  EXPECT_EQ(fqtest::read_file(s.in(".kit/installer.json")),
            std::string("{\n  \"a_secco\": true,\n  \"installato_il\": \"") + fqtest::kFixedTimestamp +
                "\",\n  \"nome\": \"Bea\",\n  \"telegram\": \"dopo \\\"ora\\\"\\n\",\n"
                "  \"versione_installer\": \"" + fq::settings::kVersion + "\"\n}");
  // No temporary files, and no ledger, are left behind.
  for (const auto& e : fs::recursive_directory_iterator(s.folder)) {
    EXPECT_NE(e.path().filename().string().rfind(".fenduro-", 0), 0u) << e.path();
  }
  EXPECT_FALSE(fqtest::exists(s.home / "installer-stub.log"));
}

TEST(Prepara, InstallerRecordKeepsPermissionsAndEmptyTimestamp) {
  HomeSetup s;
  ASSERT_TRUE(s.run().ok());
  ::chmod(s.in(".kit/installer.json").c_str(), 0600);
  ::unlink((s.programs / "date").c_str());  // no timestamp
  ASSERT_TRUE(s.run("Anna").ok());
  EXPECT_EQ(mode_of(s.in(".kit/installer.json")), 0600u);
  EXPECT_NE(fqtest::read_file(s.in(".kit/installer.json")).find("\"installato_il\": \"\","),
            std::string::npos);
}

TEST(Prepara, IdentitySectionRules) {
  struct Case {
    std::string before;
    bool written;
  } cases[] = {{"### Chi sono\nio\n", false},
               {"testo ## Chi sono dentro una riga", false},
               {"# Mappa\n## Chi siamo\n", true},
               {"", true}};
  for (const auto& c : cases) {
    HomeSetup s;
    fqtest::write_file(s.in("CLAUDE.md"), c.before);
    auto r = s.run();
    ASSERT_TRUE(r.ok()) << r.error();
    const bool line = std::find(r.value().begin(), r.value().end(),
                                "Mappa personalizzata con il tuo nome.") != r.value().end();
    EXPECT_EQ(line, c.written) << c.before;
    EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), c.written ? identity("Anna") + c.before : c.before);
  }
  // A map that is not UTF-8 is left alone silently; no map at all is no error.
  HomeSetup bad;
  fqtest::write_file(bad.in("CLAUDE.md"), "caff\xe8\n");
  ASSERT_TRUE(bad.run().ok());
  EXPECT_EQ(fqtest::read_file(bad.in("CLAUDE.md")), "caff\xe8\n");
  HomeSetup none;
  fs::remove(none.res / "resources/starter/CLAUDE.md");
  auto r = none.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().size(), 5u);
  EXPECT_FALSE(fqtest::exists(none.in("CLAUDE.md")));
}

// A map that is a link is rewritten at its target when that lies inside the
// folder; one leading out of it (an unpacked template's
// CLAUDE.md -> ../../.gitconfig) is left alone and named, in dry-run too.
TEST(Prepara, MapThatIsALinkIsRewrittenOnlyInsideTheFolder) {
  const std::string outside_line_start = "CLAUDE.md è un collegamento a un file fuori dalla cartella (";
  struct Case {
    std::string target;  // relative to the home
    std::string link;    // as written in the link
    bool dry;
    bool rewritten;
  } cases[] = {
      {"Documenti/Fenduro/note/mappa.md", "note/mappa.md", false, true},
      {"Documenti/Fenduro/note/mappa.md", "note/mappa.md", true, true},
      {".gitconfig", "../../.gitconfig", false, false},
      {".gitconfig", "../../.gitconfig", true, false},
      {"altrove/mappa.md", "", false, false},  // absolute
  };
  for (const auto& c : cases) {
    HomeSetup s;
    if (c.dry) s.env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
    const std::string target = s.home / c.target;
    fqtest::write_file(target, "# La mia mappa\n", 0640);
    fs::create_directories(s.folder);
    fs::create_symlink(c.link.empty() ? target : c.link, s.in("CLAUDE.md"));
    auto r = s.run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_symlink(s.in("CLAUDE.md")));
    EXPECT_EQ(fqtest::read_file(target), c.rewritten ? identity("Anna") + "# La mia mappa\n" : "# La mia mappa\n")
        << c.target;
    EXPECT_EQ(mode_of(target), 0640u);
    if (c.rewritten) {  // no temporary left beside it
      EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(target).parent_path()), fs::directory_iterator()), 1);
    }
    const auto said = std::find_if(r.value().begin(), r.value().end(), [&](const std::string& l) {
      return l.rfind(outside_line_start, 0) == 0;
    });
    EXPECT_EQ(said != r.value().end(), !c.rewritten) << c.target;
    if (said != r.value().end()) {
      EXPECT_NE(said->find(fs::canonical(target).string()), std::string::npos) << *said;
    }
  }
}

TEST(Prepara, ExistingEntriesOfAnyKindAreLeftAlone) {
  HomeSetup s;
  const std::string outside = s.home / "fuori.txt";
  fs::create_directories(s.in("memoria"));
  fs::create_directories(s.in("stato"));
  fs::create_symlink(outside, s.in("memoria/README.md"));         // dangling
  fqtest::write_file(s.in("stato/in-corso.md"), "diverso\n");      // differs
  fs::create_directories(s.in("strumenti/avvia.sh"));              // a directory
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()[1], "Starter: 2 file copiati, 3 già presenti lasciati com'erano");
  EXPECT_FALSE(fqtest::exists(outside));  // nothing written through the link
  EXPECT_TRUE(fs::is_symlink(s.in("memoria/README.md")));
  EXPECT_EQ(fqtest::read_file(s.in("stato/in-corso.md")), "diverso\n");
  EXPECT_TRUE(fs::is_directory(s.in("strumenti/avvia.sh")));
}

TEST(Files, RenameNoReplaceNeverReplacesAnyEntry) {
  fqtest::TempDir d;
  const std::string tmp = d / ".fenduro-tmp-00000001";
  fqtest::write_file(tmp, "nuovo");
  fs::create_symlink(d / "manca", d / "link");
  fqtest::write_file(d / "vecchio", "vecchio");
  EXPECT_EQ(fq::rename_no_replace(tmp, d / "link"), EEXIST);
  EXPECT_FALSE(fqtest::exists(d / "manca"));
  EXPECT_EQ(fq::rename_no_replace(tmp, d / "vecchio"), EEXIST);
  EXPECT_EQ(fqtest::read_file(d / "vecchio"), "vecchio");
  EXPECT_EQ(fqtest::read_file(tmp), "nuovo");  // left for the caller
  EXPECT_EQ(fq::rename_no_replace(tmp, d / "libero"), 0);
  EXPECT_EQ(fqtest::read_file(d / "libero"), "nuovo");
  EXPECT_FALSE(fqtest::exists(tmp));
}

// What a killed run leaves: its token in the folder's ledger and files
// named with it.
const std::string kToken = "0123456789abcdef";
void leave_killed_run(const std::string& folder, const std::string& tokens) {
  fqtest::write_file(folder + "/.fenduro-temporanei", "temporanei di Fenduro QUARN\n" + tokens);
}

// The next run removes exactly the regular files named with a recorded
// token, anywhere inside the folder and nowhere else; look-alike names,
// entries of other kinds, and what lies behind a link are left alone.
TEST(Prepara, LeftoversOfAKilledRunAreRemovedAndNothingElse) {
  HomeSetup s;
  leave_killed_run(s.folder, kToken + "\nnon un gettone\n");
  const std::vector<std::string> stale = {
      ".fenduro-tmp-" + kToken + "-0", "memoria/.fenduro-tmp-" + kToken + "-3",
      ".kit/.fenduro-tmp-" + kToken + "-17", "lavori/a/b/.fenduro-tmp-" + kToken + "-1",
      // a starter folder being built whole, with what it held
      ".fenduro-tmp-" + kToken + "-4-cartella/nota.md", "memoria/.fenduro-tmp-" + kToken + "-8-cartella/a/b.md"};
  for (const auto& rel : stale) fqtest::write_file(s.in(rel), "mezzo file");
  fs::create_symlink(s.home / "bersaglio", s.in(".fenduro-tmp-" + kToken + "-4-cartella/collegamento"));
  // The user's, however alike; and the whole copy of an interrupted
  // in-place rewrite, which may be the only whole text.
  const std::vector<std::string> kept_files = {
      ".fenduro-tmp-fedcba9876543210-0", ".fenduro-tmp-0a1b2c3d", ".CLAUDE.md.tmp-12345678",
      ".fenduro-tmp-" + kToken + "-0x", ".fenduro-tmp-" + kToken + "-",
      ".fenduro-tmp-" + kToken.substr(0, 15) + "-1", ".fenduro-tmp-" + kToken + "-2-copia-intera",
      "non un gettone"};
  for (const auto& rel : kept_files) fqtest::write_file(s.in(rel), "mio");
  fs::create_directories(s.in(".fenduro-tmp-" + kToken + "-5"));
  fqtest::write_file(s.in(".fenduro-tmp-" + kToken + "-5/dentro"), "mio");
  fqtest::write_file(s.home / "bersaglio", "mio");
  fs::create_symlink(s.home / "bersaglio", s.in(".fenduro-tmp-" + kToken + "-6"));
  // A folder elsewhere, reached through a link inside the folder.
  const std::string away = s.home / "altrove/.fenduro-tmp-" + kToken + "-9";
  fqtest::write_file(away, "fuori");
  fs::create_directory_symlink(s.home / "altrove", s.in("collegata"));

  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()[1], "Starter: 5 file copiati");
  for (const auto& rel : stale) EXPECT_FALSE(fqtest::exists(s.in(rel))) << rel;
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.in(".fenduro-tmp-" + kToken + "-4-cartella"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.in("memoria/.fenduro-tmp-" + kToken + "-8-cartella"))));
  for (const auto& rel : kept_files) EXPECT_EQ(fqtest::read_file(s.in(rel)), "mio") << rel;
  EXPECT_EQ(fqtest::read_file(s.in(".fenduro-tmp-" + kToken + "-5/dentro")), "mio");
  EXPECT_TRUE(fs::is_symlink(s.in(".fenduro-tmp-" + kToken + "-6")));
  EXPECT_EQ(fqtest::read_file(s.home / "bersaglio"), "mio");
  EXPECT_EQ(fqtest::read_file(away), "fuori");
  // The ledger is dropped once the run ends.
  EXPECT_FALSE(fqtest::exists(s.in(".fenduro-temporanei")));
}

// The map's target outside the folder is rewritten, but a leftover beside
// it, even one with a recorded token, is not the folder's to clean.
TEST(Prepara, NothingIsCleanedBesideALinkedMapOutsideTheFolder) {
  HomeSetup s;
  const std::string target = s.home / "altrove/mappa.md";
  fqtest::write_file(target, "# La mia mappa\n");
  const std::string beside = s.home / "altrove/.fenduro-tmp-" + kToken + "-2";
  fqtest::write_file(beside, "mezza");
  fs::create_directories(s.folder);
  fs::create_symlink(target, s.in("CLAUDE.md"));
  leave_killed_run(s.folder, kToken + "\n");
  ASSERT_TRUE(s.run().ok());
  EXPECT_EQ(fqtest::read_file(beside), "mezza");
  EXPECT_EQ(fqtest::read_file(target), "# La mia mappa\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(s.home / "altrove"), fs::directory_iterator()), 2);
}

// A starter entry is copied and counted whatever its name; a file of the
// user's where the ledger would go is never read as one, nor removed.
TEST(Prepara, NamesLikeTemporariesAreOrdinaryFiles) {
  HomeSetup s;
  fqtest::write_file(s.res / "resources/starter/stato/.fenduro-tmp-cccccccc", "starter");
  fqtest::write_file(s.res / "resources/starter/.fenduro-tmp-" + kToken + "-1", "starter");
  const std::string ledger = "le mie note\n" + kToken + "\n";
  fqtest::write_file(s.in(".fenduro-temporanei"), ledger, 0600);
  fqtest::write_file(s.in("memoria/.fenduro-tmp-" + kToken + "-4"), "mio");
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()[1], "Starter: 7 file copiati");
  EXPECT_EQ(fqtest::read_file(s.in("stato/.fenduro-tmp-cccccccc")), "starter");
  EXPECT_EQ(fqtest::read_file(s.in(".fenduro-tmp-" + kToken + "-1")), "starter");
  EXPECT_EQ(fqtest::read_file(s.in(".fenduro-temporanei")), ledger);
  EXPECT_EQ(mode_of(s.in(".fenduro-temporanei")), 0600u);
  EXPECT_EQ(fqtest::read_file(s.in("memoria/.fenduro-tmp-" + kToken + "-4")), "mio");
  // Run again: the copied entries are now the user's and stay.
  ASSERT_TRUE(s.run().ok());
  EXPECT_EQ(fqtest::read_file(s.in(".fenduro-tmp-" + kToken + "-1")), "starter");
}

// Links in the starter set back to a folder on the path being copied are
// skipped with no folder made for them; a link to a folder elsewhere in the
// set is copied like a folder.
TEST(Prepara, StarterLinksBackToAnEnclosingFolderAreSkipped) {
  HomeSetup s;
  const std::string st = s.res / "resources/starter";
  fs::create_directory_symlink(".", st + "/giro");
  fs::create_directory_symlink("..", st + "/memoria/su");
  fs::create_directory_symlink(st, st + "/stato/radice");   // absolute
  fs::create_directory_symlink("../memoria", st + "/stato/memoria-bis");
  // Links that lead nowhere are skipped the same way, not counted.
  fs::create_symlink(st + "/manca", st + "/rotto");
  fs::create_symlink("se-stesso", st + "/memoria/se-stesso");
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  // The five files, plus memoria/README.md once more through memoria-bis.
  EXPECT_EQ(r.value()[1], "Starter: 6 file copiati");
  EXPECT_FALSE(fqtest::exists(s.in("giro")));
  EXPECT_FALSE(fqtest::exists(s.in("memoria/su")));
  EXPECT_FALSE(fqtest::exists(s.in("stato/radice")));
  EXPECT_FALSE(fs::is_symlink(s.in("rotto")) || fqtest::exists(s.in("rotto")));
  EXPECT_FALSE(fs::is_symlink(s.in("memoria/se-stesso")));
  EXPECT_TRUE(fs::is_directory(s.in("stato/memoria-bis")));
  EXPECT_FALSE(fs::is_symlink(s.in("stato/memoria-bis")));
  EXPECT_EQ(fqtest::read_file(s.in("stato/memoria-bis/README.md")), "memoria\n");
}

struct ClientCase {
  std::string label;
  std::string existing;  // "" = none; "<dir>" = a directory
  bool dry;
  std::string line;      // expected kit line, "" for none
  bool official_after;
};

TEST(Prepara, KitClientKeptOrReplaced) {
  const std::string k = fq::settings::kKitServer;
  const std::string replaced = "Client del Kit QUARN sostituito con quello ufficiale.";
  // Only the shipped client itself is kept; a stamp that names the official
  // server proves nothing, in dry-run mode as outside it.
  const ClientCase cases[] = {
      {"missing", "", false, "Client del Kit QUARN copiato.", true},
      {"missing, dry", "", true, "Client del Kit QUARN copiato.", true},
      {"official", official_client(), false, "", false},
      {"official, dry", official_client(), true, "", false},
      {"official stamp, then foreign code", official_client() + "// locale\n", false, replaced, true},
      {"official stamp, then foreign code, dry", official_client() + "// locale\n", true, replaced, true},
      {"official stamp alone", "const TIMBRO = {\"server\":\"" + k + "\",\"prova\":false};\n", false, replaced,
       true},
      {"test client", "const TIMBRO = {\"server\":\"" + k + "\",\"prova\":true};\n", false, replaced, true},
      {"test client, dry", "const TIMBRO = {\"server\":\"" + k + "\",\"prova\":true};\n", true, replaced, true},
      {"other server", "const TIMBRO = {\"server\":\"https://altro.example\"};\n", false, replaced, true},
      {"no stamp", "console.log(1)\n", false, replaced, true},
      {"not UTF-8", "const TIMBRO = {\"server\":\"" + k + "\"};\n\xff\n", false, replaced, true},
      {"garbage, dry", "\xff\xfe", true, replaced, true},
  };
  for (const auto& c : cases) {
    HomeSetup s;
    if (!c.existing.empty()) fqtest::write_file(s.in("kit.mjs"), c.existing, 0600);
    if (c.dry) s.env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
    auto r = s.run();
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    const auto& v = r.value();
    const bool has = std::find(v.begin(), v.end(), c.line) != v.end();
    if (c.line.empty()) {
      EXPECT_EQ(v.size(), c.dry ? 6u : 5u) << c.label;
      EXPECT_EQ(fqtest::read_file(s.in("kit.mjs")), c.existing) << c.label;
    } else {
      EXPECT_TRUE(has) << c.label;
      EXPECT_EQ(v[3], c.line) << c.label;
    }
    if (c.official_after) {
      EXPECT_EQ(fqtest::read_file(s.in("kit.mjs")), official_client()) << c.label;
    }
  }
}

TEST(Prepara, KitClientThatIsADirectoryOrALink) {
  {
    HomeSetup s;
    fs::create_directories(s.in("kit.mjs"));
    fqtest::write_file(s.in("kit.mjs/dentro"), "mio");
    auto r = s.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), fq::file_error_text(s.in("kit.mjs"), fq::kNotRegularFile));
    EXPECT_EQ(fqtest::read_file(s.in("kit.mjs/dentro")), "mio");
  }
  {
    // A link to a foreign client: the link is replaced, its target untouched.
    HomeSetup s;
    const std::string target = s.home / "mio-client.mjs";
    fqtest::write_file(target, "console.log('mio')\n");
    fs::create_directories(s.folder);
    fs::create_symlink(target, s.in("kit.mjs"));
    auto r = s.run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()[3], "Client del Kit QUARN sostituito con quello ufficiale.");
    EXPECT_FALSE(fs::is_symlink(s.in("kit.mjs")));
    EXPECT_EQ(fqtest::read_file(s.in("kit.mjs")), official_client());
    EXPECT_EQ(fqtest::read_file(target), "console.log('mio')\n");
  }
}

TEST(Prepara, TestOverridesOnlyInDryRun) {
  HomeSetup s;
  fqtest::TempDir other;
  fqtest::write_file(other / "starter/solo-qui.md", "x");
  fqtest::write_file(other / "client.mjs", "const TIMBRO = {\"server\":\"http://localhost:1\",\"prova\":true};\n");
  s.env.vars["QRN_STARTER_DIR"] = other / "starter";
  s.env.vars["QRN_KIT_CLIENT"] = other / "client.mjs";
  ASSERT_TRUE(s.run().ok());
  EXPECT_FALSE(fqtest::exists(s.in("solo-qui.md")));
  EXPECT_EQ(fqtest::read_file(s.in("kit.mjs")), official_client());

  HomeSetup d;
  d.env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  d.env.vars["QRN_STARTER_DIR"] = other / "starter";
  d.env.vars["QRN_KIT_CLIENT"] = other / "client.mjs";
  auto r = d.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()[1], "Starter: 1 file copiati");
  EXPECT_TRUE(fqtest::exists(d.in("solo-qui.md")));
  EXPECT_EQ(fqtest::read_file(d.in("kit.mjs")), fqtest::read_file(other / "client.mjs"));

  d.env.vars["QRN_KIT_CLIENT"] = other / "manca.mjs";
  fs::remove(d.in("kit.mjs"));
  auto missing = d.run();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "QRN_KIT_CLIENT non trovato: " + (other / "manca.mjs"));
}

TEST(Prepara, BadInputGetsItsMessageAndTouchesNothing) {
  {
    HomeSetup s;
    const std::string too_long =
        "Il nome è troppo lungo: al massimo 80 caratteri (le lettere accentate e quelle di altri "
        "alfabeti ne contano 2 o più).";
    std::string cyrillic;
    for (int i = 0; i < 41; ++i) cyrillic += "\xd0\x96";  // 41 letters, 82 bytes
    const std::pair<std::string, std::string> cases[] = {
        {"", "Nome mancante."},
        {" \t\n", "Nome mancante."},
        {std::string(81, 'a'), too_long},
        {cyrillic, too_long},
        {std::string(61, 'a') + "\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8", too_long},
    };
    for (const auto& [nome, message] : cases) {
      auto r = s.run(nome);
      ASSERT_FALSE(r.ok()) << nome.size();
      EXPECT_EQ(r.error(), message);
    }
    EXPECT_FALSE(fqtest::exists(s.folder));
    auto ok80 = s.run("  " + std::string(78, 'a') + "\xc3\xa8" + "  ");
    ASSERT_TRUE(ok80.ok()) << ok80.error();
  }
  {
    HomeSetup s;
    auto r = fq::prepara_cartella(s.ctx, s.home.path(), "Anna", "dopo");
    EXPECT_EQ(r.error(), kInside);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.home.path()), fs::directory_iterator()), 0);
  }
  {
    // The folder's place is taken by a file.
    HomeSetup s;
    fqtest::write_file(s.folder, "un file dell'utente");
    auto r = s.run();
    EXPECT_EQ(r.error(), s.folder + " è un file, non una cartella: scegli un'altra cartella, oppure sposta "
                                    "o rinomina il file, poi riprova.");
    EXPECT_EQ(fqtest::read_file(s.folder), "un file dell'utente");
    // A parent of it, the same.
    HomeSetup p;
    fqtest::write_file(p.home / "Documenti", "un file");
    EXPECT_EQ(p.run().error(), p.home / "Documenti" + " è un file, non una cartella: scegli un'altra "
                                                      "cartella, oppure sposta o rinomina il file, poi riprova.");
  }
  {
    HomeSetup s;
    fs::remove_all(s.res / "resources/starter");
    auto r = s.run();
    EXPECT_EQ(r.error(), s.res / "resources/starter: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_directory(s.folder));
  }
  {
    // A starter set that cannot be listed (here: a file in its place).
    HomeSetup s;
    fs::remove_all(s.res / "resources/starter");
    fqtest::write_file(s.res / "resources/starter", "x");
    auto r = s.run();
    EXPECT_EQ(r.error(), s.res / "resources/starter: Not a directory (os error 20)");
  }
  {
    HomeSetup s;
    s.ctx.resource_dir = []() -> fq::Result<std::string> { return fq::fail("risorse introvabili"); };
    EXPECT_EQ(s.run().error(), "risorse introvabili");
  }
  {
    HomeSetup s;
    fs::remove(s.res / "resources/kit.mjs");
    EXPECT_EQ(s.run().error(), "client kit.mjs non trovato in " + (s.res / "resources/kit.mjs"));
  }
  {
    // A starter entry whose destination name is taken by a file, where a
    // directory is needed: named, the file untouched.
    HomeSetup s;
    fqtest::write_file(s.in("memoria"), "mio");
    auto r = s.run();
    EXPECT_EQ(r.error(), s.in("memoria") + " è un file tuo, ma il set iniziale ha una cartella con questo "
                                          "nome: spostalo o rinominalo, poi riprova.");
    EXPECT_EQ(fqtest::read_file(s.in("memoria")), "mio");
  }
}

// Runs `body` in a forked child and returns the text it returned, sent
// back through a pipe (empty when the child could not be started).
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return out;
}

// Runs `body` in a child process as the unprivileged user nobody, after
// handing `owned` (recursively) to that user, and returns the text the body
// returned. Without root this process is unprivileged already and runs the
// body itself.
// `groups` are the child's supplementary groups.
constexpr uid_t kNobody = 65534;
void give_to_nobody(const std::vector<std::string>& owned) {
  for (const auto& top : owned) {
    (void)::lchown(top.c_str(), kNobody, kNobody);
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      (void)::lchown(e.path().c_str(), kNobody, kNobody);
    }
  }
}
std::string run_as_nobody(const std::function<std::string()>& body, const std::vector<gid_t>& groups = {}) {
  return in_child([&] {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return std::string("SETUID");
    }
    return body();
  });
}
std::string as_nobody(const std::vector<std::string>& owned, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  give_to_nobody(owned);
  return run_as_nobody(body);
}

// A folder this account may not look into is named, at any depth.
TEST(Controlla, AFolderItMayNotLookIntoIsNamed) {
  fqtest::TempDir home;
  fqtest::FakeEnvironment env;
  env.vars["HOME"] = home.path();
  const auto ctx = fqtest::make_context(env);
  const std::string closed = home / "Chiusa";
  fqtest::write_file(closed + "/segreto", "");
  const auto outcome = [&](const std::string& path) {
    auto r = fq::controlla_cartella(ctx, path);
    return r.ok() ? std::string("OK:") + fq::folder_content_name(r.value()) : r.error();
  };
  const std::string got = as_nobody({home.path()}, [&] {
    ::chmod(closed.c_str(), 0);
    const std::string both = outcome(closed) + "|" + outcome(closed + "/F");
    ::chmod(closed.c_str(), 0700);
    return both;
  });
  const std::string advice = ": scegli una cartella tua, per esempio dentro Documenti.";
  EXPECT_EQ(got, "Non ho il permesso di guardare in " + closed + advice + "|" +
                     "Non ho il permesso di guardare in " + closed + "/F" + advice);
}

std::string outcome(const fq::Result<std::vector<std::string>>& r) {
  return r.ok() ? "OK" : "ERR:" + r.error();
}

// A file the user may not write is refused with the error a plain write
// meets, and stays as it was; the others are not reached.
TEST(Prepara, AFileTheUserCannotWriteIsRefused) {
  struct Case {
    std::string rel, content, error;
  } cases[] = {
      {"CLAUDE.md", "# Mia\n", "Permission denied (os error 13)"},
      {"kit.mjs", "console.log('mio')\n", "ERR:client kit.mjs: Permission denied (os error 13)"},
      {".kit/installer.json", "{}", "Permission denied (os error 13)"},
  };
  for (auto c : cases) {
    HomeSetup s;
    // The map and the record are named in the message.
    if (c.error.rfind("ERR:", 0) != 0) c.error = "ERR:" + s.in(c.rel) + ": " + c.error;
    fqtest::write_file(s.in(c.rel), c.content, 0444);
    const std::string got = as_nobody({s.home.path(), s.res.path(), s.programs.path()},
                                      [&] { return outcome(s.run()); });
    EXPECT_EQ(got, c.error) << c.rel;
    EXPECT_EQ(fqtest::read_file(s.in(c.rel)), c.content) << c.rel;
    EXPECT_EQ(mode_of(s.in(c.rel)), 0444u) << c.rel;
  }
}

// Where a plain write would succeed (here as root, who may write any file),
// a read-only file is rewritten and keeps its permission bits and owner.
TEST(Prepara, AReplacedFileKeepsItsModeAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write a read-only file and to give files away";
  HomeSetup s;
  fqtest::write_file(s.in("CLAUDE.md"), "# Mia\n", 0444);
  fqtest::write_file(s.in("kit.mjs"), "console.log('non ufficiale')\n", 0500);
  fqtest::write_file(s.in(".kit/installer.json"), "{}", 0400);
  for (const char* rel : {"CLAUDE.md", "kit.mjs", ".kit/installer.json"}) {
    ASSERT_EQ(::chown(s.in(rel).c_str(), 65534, 65534), 0);
  }
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), identity("Anna") + "# Mia\n");
  EXPECT_EQ(fqtest::read_file(s.in("kit.mjs")), official_client());
  EXPECT_EQ(mode_of(s.in("CLAUDE.md")), 0444u);
  EXPECT_EQ(mode_of(s.in("kit.mjs")), 0500u);
  EXPECT_EQ(mode_of(s.in(".kit/installer.json")), 0400u);
  for (const char* rel : {"CLAUDE.md", "kit.mjs", ".kit/installer.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat(s.in(rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << rel;
    EXPECT_EQ(st.st_gid, 65534u) << rel;
  }
}

// A file with other hard links is updated in place: every name sees the
// new text, and no copy is left beside it.
TEST(Prepara, EveryHardLinkSeesTheNewText) {
  HomeSetup s;
  fqtest::write_file(s.in("CLAUDE.md"), "# Mia\n");
  fqtest::write_file(s.in("kit.mjs"), "console.log('non ufficiale')\n", 0640);
  fqtest::write_file(s.in(".kit/installer.json"), "{}");
  fs::create_hard_link(s.in("CLAUDE.md"), s.home / "mappa-bis.md");
  fs::create_hard_link(s.in("kit.mjs"), s.in("kit-bis.mjs"));
  fs::create_hard_link(s.in(".kit/installer.json"), s.in("installer-bis.json"));
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fqtest::read_file(s.home / "mappa-bis.md"), identity("Anna") + "# Mia\n");
  EXPECT_EQ(fqtest::read_file(s.in("kit-bis.mjs")), official_client());
  EXPECT_EQ(fqtest::read_file(s.in("installer-bis.json")), fqtest::read_file(s.in(".kit/installer.json")));
  EXPECT_NE(fqtest::read_file(s.in("installer-bis.json")).find("\"nome\": \"Anna\""), std::string::npos);
  EXPECT_TRUE(fs::equivalent(s.in("CLAUDE.md"), s.home / "mappa-bis.md"));
  EXPECT_EQ(mode_of(s.in("kit.mjs")), 0640u);
  for (const auto& e : fs::recursive_directory_iterator(s.folder)) {
    EXPECT_NE(e.path().filename().string().rfind(".fenduro-", 0), 0u) << e.path();
  }
}

// Runs `body` in a child process with a private mount namespace (a Linux
// facility: the tests that need one carry LinuxMountNamespace in their name);
// the body returns a text that the child sends back. Nothing when namespaces
// or mounts are not allowed here, or not there at all.
std::optional<std::string> in_mount_namespace(const std::function<std::string()>& body) {
#ifdef __linux__
  const std::string out = in_child([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("SKIP");
    }
    return body();
  });
  if (out == "SKIP" || out.empty()) return std::nullopt;
  return out;
#else
  (void)body;
  return std::nullopt;
#endif
}

// Mounts `source` on `target` as given, or a read-only bind of `target` on
// itself when `fstype` is null (the body of an in_mount_namespace call).
bool mount_here(const char* source, const std::string& target, const char* fstype, const char* options) {
#ifdef __linux__
  if (fstype != nullptr) return mount(source, target.c_str(), fstype, 0, options) == 0;
  return mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
#else
  (void)source, (void)target, (void)fstype, (void)options;
  return false;
#endif
}

TEST(PreparaLinuxMountNamespace, ReadOnlyFolder) {
  // Root ignores permission bits, so the folder is made read-only by a
  // read-only bind mount in a private mount namespace.
  HomeSetup s;
  fqtest::write_file(s.in("CLAUDE.md"), "# Mia\n");
  auto out = in_mount_namespace([&]() -> std::string {
    if (!mount_here(nullptr, s.folder, nullptr, nullptr)) return "SKIP";
    auto r = s.run();
    return r.ok() ? "OK" : "ERR:" + r.error();
  });
  if (!out) GTEST_SKIP() << "no mount namespace here";
  // The first starter subfolder cannot be created, and is named.
  EXPECT_EQ(out->rfind("ERR:" + s.folder + "/", 0), 0u) << *out;
  EXPECT_NE(out->find(": Read-only file system (os error 30)"), std::string::npos) << *out;
  EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), "# Mia\n");
}

TEST(PreparaLinuxMountNamespace, FullDiskLeavesTheOldMapWhole) {
  // A tiny tmpfs holds the folder; the map fills most of it, so writing the
  // new map runs out of space half-way.
  fqtest::TempDir mnt;
  HomeSetup s;
  s.folder = mnt / "Fenduro";
  s.env.vars["HOME"] = mnt.path();
  fs::remove_all(s.res / "resources/starter");
  fqtest::write_file(s.res / "resources/starter/CLAUDE.md", "x");
  const std::string big(600 * 1024, 'm');
  auto out = in_mount_namespace([&]() -> std::string {
    // mode: a tmpfs is open to everyone by default, and such a home is refused.
    if (!mount_here("tmpfs", mnt.path(), "tmpfs", "size=1m,mode=0755")) return "SKIP";
    fqtest::write_file(s.in("CLAUDE.md"), big);
    auto r = s.run();
    const bool intact = fqtest::read_file(s.in("CLAUDE.md")) == big;
    size_t entries = std::distance(fs::directory_iterator(s.folder), fs::directory_iterator());
    return (r.ok() ? "OK" : "ERR:" + r.error()) + (intact ? "|intact" : "|damaged") + "|" +
           std::to_string(entries);
  });
  if (!out) GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(*out, "ERR:" + s.in("CLAUDE.md") + ": No space left on device (os error 28)|intact|1");
}

TEST(Files, ReadsOnlyRegularFilesAndNoMoreThanTheLimit) {
  fqtest::TempDir d;
  fqtest::write_file(d / "dieci", "0123456789");
  EXPECT_EQ(fq::read_whole_file(d / "dieci", 10).bytes, "0123456789");
  EXPECT_EQ(fq::read_whole_file(d / "dieci", 9).error, EFBIG);
  // A device that never ends, a FIFO with no writer, a folder.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  for (const std::string& p : {std::string("/dev/zero"), d / "fifo", d.path()}) {
    EXPECT_EQ(fq::read_whole_file(p).error, fq::kNotRegularFile) << p;
  }
}

bool no_leftovers(const std::string& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".fenduro-", 0) == 0) return false;
  }
  return true;
}

// A map, a kit client or a record that is not a regular file, or a link to
// one, is neither read nor replaced, and the message names it.
TEST(Prepara, OnlyRegularFilesAreReadOrReplaced) {
  for (const std::string rel : {"CLAUDE.md", "kit.mjs", ".kit/installer.json"}) {
    for (bool linked : {false, true}) {
      HomeSetup s;
      fs::create_directories(s.in(".kit"));
      const std::string fifo = linked ? s.in("tubo") : s.in(rel);
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
      if (linked) fs::create_symlink(fifo, s.in(rel));
      auto r = s.run();
      // The record is never read: a link in its place is replaced itself,
      // like any link, and what it led to stays.
      if (linked && rel == ".kit/installer.json") {
        EXPECT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.in(rel))));
        continue;
      }
      ASSERT_FALSE(r.ok()) << rel;
      EXPECT_EQ(r.error(), fq::file_error_text(s.in(rel), fq::kNotRegularFile)) << rel << linked;
      EXPECT_TRUE(fs::is_fifo(fifo)) << rel;
      EXPECT_EQ(fs::is_symlink(s.in(rel)), linked) << rel;
    }
  }
}

// A starter folder whose place holds the user's link to a folder elsewhere
// counts as present and nothing is written through it; a linked .kit is
// refused by name.
TEST(Prepara, NothingIsWrittenThroughTheUsersLinks) {
  HomeSetup s;
  fqtest::TempDir elsewhere1, elsewhere2;
  fqtest::write_file(elsewhere2 / "installer.json", "mio");
  fs::create_directories(s.folder);
  fs::create_directory_symlink(elsewhere1.path(), s.in("memoria"));
  fs::create_directory_symlink(elsewhere2.path(), s.in(".kit"));
  auto r = s.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), s.in(".kit") +
                           " è un collegamento a un'altra posizione: non ci scrivo. Toglilo o rinominalo, poi riprova.");
  EXPECT_EQ(fqtest::read_file(elsewhere2 / "installer.json"), "mio");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere2.path()), fs::directory_iterator()), 1);

  fs::remove(s.in(".kit"));
  r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()[1], "Starter: 0 file copiati, 5 già presenti lasciati com'erano");
  EXPECT_EQ(fs::directory_iterator(elsewhere1.path()), fs::directory_iterator());
  EXPECT_TRUE(fs::is_symlink(s.in("memoria")));
}

TEST(Prepara, AnUnreadableStarterFileIsNamedAtItsPlace) {
  HomeSetup s;
  const std::string secret = s.res / "resources/starter/stato/segreto.md";
  fqtest::write_file(secret, "x", 0);
  const std::string got = as_nobody({s.home.path(), s.res.path(), s.programs.path()},
                                    [&] { return outcome(s.run()); });
  EXPECT_EQ(got, "ERR:" + secret + ": Permission denied (os error 13)");
  EXPECT_TRUE(no_leftovers(s.folder));  // nor the half-built starter folder
}

// Not root, the installer cannot give a new file another owner: a file of
// another user's, writable through its group, is rewritten in place and
// keeps its owner, group and mode.
TEST(Prepara, AReplacedFileKeepsItsOwnerWhenNotRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of another user";
  HomeSetup s;
  fqtest::write_file(s.in("CLAUDE.md"), "# Mia\n", 0664);
  fqtest::write_file(s.in(".kit/installer.json"), "{}", 0664);
  give_to_nobody({s.home.path(), s.res.path(), s.programs.path()});
  for (const char* rel : {"CLAUDE.md", ".kit/installer.json"}) {
    ASSERT_EQ(::chown(s.in(rel).c_str(), 1000, 100), 0);
    ASSERT_EQ(::chmod(s.in(rel).c_str(), 0664), 0);
  }
  const std::string got = run_as_nobody([&] { return outcome(s.run()); }, {100});
  EXPECT_EQ(got, "OK");
  EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), identity("Anna") + "# Mia\n");
  EXPECT_NE(fqtest::read_file(s.in(".kit/installer.json")).find("\"nome\": \"Anna\""), std::string::npos);
  for (const char* rel : {"CLAUDE.md", ".kit/installer.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat(s.in(rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u) << rel;
    EXPECT_EQ(st.st_gid, 100u) << rel;
    EXPECT_EQ(st.st_mode & 07777, 0664u) << rel;
  }
  EXPECT_TRUE(no_leftovers(s.folder));
}

// A second run on a folder that a first run is still writing waits a
// little, then is refused; once the first ends, the next one goes ahead.
TEST(Prepara, OneRunAtATimePerFolder) {
  HomeSetup s;
  // The first run's clock waits for a signal: the run holds the folder,
  // between its starter copy and its record, until then.
  fqtest::TempDir slow;
  const std::string started = slow / "iniziato", go = slow / "via";
  fqtest::write_script(slow.path(), "date",
                       "touch '" + started + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\necho " +
                           fqtest::kFixedTimestamp);
  fq::Context first = fqtest::make_context(s.env, slow.path());
  first.resource_dir = s.ctx.resource_dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string out = outcome(fq::prepara_cartella(first, s.folder, "Anna", "dopo"));
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  for (int i = 0; i < 1000 && !fqtest::exists(started); ++i) ::usleep(10000);
  ASSERT_TRUE(fqtest::exists(started));

  auto second = s.run();
  EXPECT_EQ(outcome(second), "ERR:Un'altra preparazione sta già scrivendo nella cartella " + s.folder +
                                 ": aspetta che finisca, poi riprova.");
  std::thread release([&] {
    ::usleep(300000);
    fqtest::write_file(go, "");
  });
  auto third = s.run();
  release.join();
  EXPECT_EQ(outcome(third), "OK");

  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(out, "OK");
  EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), identity("Anna") + "# Mappa\nSei il Fenduro.\n");
  EXPECT_TRUE(no_leftovers(s.folder));
}

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// What a run killed during the in-place rewrite of the map leaves: the
// file part new, part old; both texts saved beside it; the ledger line
// recorded before the first byte changed. The next run finishes the
// rewrite before it reads the map, and only a rewrite it can recognise.
TEST(Prepara, AnInterruptedRewriteIsFinishedFirst) {
  const std::string old_text = "# La mia mappa\n" + std::string(5000, 'm') + "\nfine\n";
  const std::string new_text = identity("Anna") + old_text;
  enum Then { kNone, kUserEdit, kReplaced, kSettled };
  struct Case {
    std::string label, file;
    Then then;
    std::string after;
  } cases[] = {
      {"cut after the heading", new_text.substr(0, 40) + old_text.substr(40), kNone, new_text},
      {"cut past the old length", new_text.substr(0, old_text.size() + 10), kNone, new_text},
      {"not begun", old_text, kNone, new_text},
      {"finished, copies left", new_text, kNone, new_text},
      {"changed by the user since", "## Chi sono\nscritta dopo\n", kUserEdit, "## Chi sono\nscritta dopo\n"},
      {"replaced since", new_text.substr(0, 40) + old_text.substr(40), kReplaced,
       new_text.substr(0, 40) + old_text.substr(40)},
      {"settled before the kill", new_text, kSettled, new_text},
  };
  for (const auto& c : cases) {
    HomeSetup s;
    fqtest::write_file(s.in("CLAUDE.md"), c.file);
    fs::create_hard_link(s.in("CLAUDE.md"), s.home / "mappa-bis.md");
    struct stat st {};
    ASSERT_EQ(::stat(s.in("CLAUDE.md").c_str(), &st), 0);
    if (c.then == kReplaced) {
      fs::remove(s.in("CLAUDE.md"));
      fqtest::write_file(s.in("CLAUDE.md"), c.file);
    }
    const std::string neu = ".fenduro-tmp-" + kToken + "-0", old = ".fenduro-tmp-" + kToken + "-1";
    if (c.then != kSettled) fqtest::write_file(s.in(neu), new_text);
    fqtest::write_file(s.in(old), old_text);
    leave_killed_run(s.folder, kToken + "\nriscrittura " + neu + " " + old + " " + std::to_string(st.st_dev) +
                                   " " + std::to_string(st.st_ino) + " " + std::to_string(new_text.size()) +
                                   " " + std::to_string(old_text.size()) + " " + hex(s.in("CLAUDE.md")) +
                                   "\n");
    auto r = s.run();
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), c.after) << c.label;
    if (c.then != kReplaced) {
      EXPECT_EQ(fqtest::read_file(s.home / "mappa-bis.md"), c.after) << c.label;
    }
    EXPECT_TRUE(no_leftovers(s.folder)) << c.label;
  }
}

// Ledger lines that name a file outside the folder (a forged ledger, or one
// copied from another folder) are not acted on: nothing beside that file is
// removed, and a target this run cannot open does not block the folder.
TEST(Prepara, LedgerLinesOutsideTheFolderAreIgnored) {
  HomeSetup s;
  const std::string away = s.home / "altrove";
  const std::string neu = ".fenduro-tmp-" + kToken + "-0", old = ".fenduro-tmp-" + kToken + "-1";
  fqtest::write_file(away + "/mappa.md", "# Altra mappa\n");
  fqtest::write_file(away + "/" + neu, "copia salvata");
  fqtest::write_file(away + "/" + old, "# Altra mappa\n");
  struct stat st {};
  ASSERT_EQ(::stat((away + "/mappa.md").c_str(), &st), 0);
  const auto line = [&](const std::string& target) {
    return "riscrittura " + neu + " " + old + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) +
           " 13 14 " + hex(target) + "\n";
  };
  // The second names a folder: opening it to finish the rewrite fails,
  // which would keep every later run out.
  fqtest::write_file(s.home / ("x/" + neu), "copia");
  fs::create_directories(s.folder);
  fs::create_directory_symlink(away, s.in("collegata"));  // inside by name, outside in fact
  leave_killed_run(s.folder, kToken + "\n" + line(away + "/mappa.md") + line(s.home / "x") +
                                 line(s.in("collegata/mappa.md")));
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fqtest::read_file(away + "/mappa.md"), "# Altra mappa\n");
  EXPECT_EQ(fqtest::read_file(away + "/" + neu), "copia salvata");
  EXPECT_EQ(fqtest::read_file(away + "/" + old), "# Altra mappa\n");
  EXPECT_EQ(fqtest::read_file(s.home / ("x/" + neu)), "copia");
  EXPECT_FALSE(fqtest::exists(s.in(".fenduro-temporanei")));  // dropped with the lines
}

// The installer's own identity line, exactly as it wrote it, follows a
// corrected name (shorter or longer); a section the user wrote is left
// alone, and said so when the name changed.
TEST(Prepara, ACorrectedNameReachesTheMap) {
  const std::string edited = "## Chi sono\nSono Ana, la titolare.\n\n# Mappa\n";
  const std::string updated = "Mappa aggiornata con il nuovo nome.";
  const std::string kept = "La sezione \"## Chi sono\" di CLAUDE.md è stata cambiata a mano: la lascio com'è. "
                           "Se vuoi, scrivi tu lì il nome Anna.";
  struct Case {
    std::string label, map;  // the map after a first run as "Ana"
    std::string after;       // after the run as "Anna"
    std::string line;        // its report line, or none
  } cases[] = {
      {"ours", identity("Ana") + "# Mappa\n", identity("Anna") + "# Mappa\n", updated},
      {"ours, moved down", "# Mappa\n" + identity("Ana") + "fine\n", "# Mappa\n" + identity("Anna") + "fine\n", updated},
      {"edited by the user", edited, edited, kept},
      {"sentence changed", "## Chi sono\nMi chiamo Ana. Rispondo io.\n", "## Chi sono\nMi chiamo Ana. Rispondo io.\n", kept},
      {"heading in a line", "Note ## Chi sono\nMi chiamo Ana. Il Fenduro risponde e firma a nome mio. Niente esce senza il mio ok.\n",
       "Note ## Chi sono\nMi chiamo Ana. Il Fenduro risponde e firma a nome mio. Niente esce senza il mio ok.\n", kept},
  };
  for (const auto& c : cases) {
    HomeSetup s;
    ASSERT_TRUE(s.run("Ana").ok());
    fqtest::write_file(s.in("CLAUDE.md"), c.map);
    auto r = s.run("Anna");
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), c.after) << c.label;
    EXPECT_EQ(r.value()[2], c.line.empty() ? "Impostazioni salvate." : c.line) << c.label;
    // Again with the same name: nothing to say.
    auto again = s.run("Anna");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value()[2], "Impostazioni salvate.") << c.label;
    EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), c.after) << c.label;
  }
}

// A map with another hard link is rewritten in place: a shorter name
// leaves no tail of the longer text behind, under either name.
TEST(Prepara, AShorterMapRewrittenInPlaceLeavesNoTail) {
  HomeSetup s;
  ASSERT_TRUE(s.run("Annamaria Benedetta").ok());
  fs::create_hard_link(s.in("CLAUDE.md"), s.home / "mappa-bis.md");
  auto r = s.run("Ana");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string want = identity("Ana") + "# Mappa\nSei il Fenduro.\n";
  EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), want);
  EXPECT_EQ(fqtest::read_file(s.home / "mappa-bis.md"), want);
  EXPECT_EQ(fs::hard_link_count(s.in("CLAUDE.md")), 2u);
}

// A map that must be rewritten in place while the ledger's name is held by
// something of the user's (a link, a file of theirs): refused, naming the
// map and what to move; nothing changes.
TEST(Prepara, AnInPlaceRewriteWithoutTheLedgerIsNamed) {
  for (bool link : {true, false}) {
    HomeSetup s;
    fqtest::write_file(s.in("CLAUDE.md"), "# Mia\n");
    fs::create_hard_link(s.in("CLAUDE.md"), s.home / "mappa-bis.md");
    fqtest::write_file(s.home / "registro", "mio\n");
    if (link) fs::create_symlink(s.home / "registro", s.in(".fenduro-temporanei"));
    else fqtest::write_file(s.in(".fenduro-temporanei"), "mio\n");
    auto r = s.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), s.in("CLAUDE.md") + ": va riscritto sul posto (ha altri collegamenti fisici o un altro "
                                             "proprietario), ma al posto del registro .fenduro-temporanei della "
                                             "cartella c'è un file o un collegamento che non è dell'installer: "
                                             "spostalo o rinominalo, poi riprova.");
    EXPECT_EQ(fqtest::read_file(s.in("CLAUDE.md")), "# Mia\n");
    EXPECT_EQ(fqtest::read_file(s.home / "registro"), "mio\n");
    EXPECT_EQ(fqtest::read_file(s.in(".fenduro-temporanei")), "mio\n");
  }
}

// A folder, or a parent of it below the home, that another account owns or
// that anyone may write is refused by name: the other account could change
// the map or plant links and clients in it at any moment. Seen through
// links too; parents outside the home are the system's.
TEST(FolderRulesResolved, FoldersOfOthersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give folders to another account";
  fqtest::TempDir t;
  const std::string home = t / "anna";
  const auto others = [](const std::string& p) {
    return "La cartella " + p + " appartiene a un altro utente di questo computer: non la uso, perché potrebbe "
           "cambiarne i file in ogni momento. Scegli una cartella tua, per esempio dentro Documenti.";
  };
  const auto anyone = [](const std::string& p) {
    return "La cartella " + p + " è scrivibile da chiunque: non la uso, perché altri utenti potrebbero "
           "cambiarne i file. Scegli una cartella tua, per esempio dentro Documenti.";
  };
  for (const char* d : {"Altrui/F", "Aperta/F", "Mia/Aperta", "Mia/Altrui", "Mia/Giusta"}) {
    fs::create_directories(home + "/" + d);
  }
  fs::create_directories(t / "condivisa");
  fs::create_directories(t / "fuori/aperta");
  ::chown((home + "/Altrui").c_str(), kNobody, kNobody);
  ::chown((home + "/Mia/Altrui").c_str(), kNobody, kNobody);
  ::chmod((home + "/Aperta").c_str(), 01777);
  ::chmod((home + "/Mia/Aperta").c_str(), 0777);
  ::chmod((t / "condivisa").c_str(), 0777);
  ::chmod((t / "fuori").c_str(), 0777);
  fs::create_directory_symlink(t / "condivisa", home + "/Condivisa");
  const std::pair<std::string, std::string> cases[] = {
      {home + "/Altrui/F", others(home + "/Altrui")},
      {home + "/Altrui/F/nuova", others(home + "/Altrui")},
      {home + "/Mia/Altrui", others(home + "/Mia/Altrui")},
      {home + "/Aperta/F", anyone(home + "/Aperta")},
      {home + "/Mia/Aperta", anyone(home + "/Mia/Aperta")},
      {home + "/Condivisa/F", anyone(home + "/Condivisa")},
      {home + "/Mia/Giusta", "=" + home + "/Mia/Giusta"},
      {home + "/Mia/Nuova/F", "=" + home + "/Mia/Nuova/F"},
      {t / "condivisa", anyone(t / "condivisa")},  // outside the home: the folder itself
      {t / "fuori/aperta/F", "=" + t / "fuori/aperta/F"},
  };
  for (const auto& [arg, want] : cases) {
    auto r = fq::folder_rules_resolved(arg, home, false);
    if (want[0] == '=') {
      ASSERT_TRUE(r.ok()) << arg << ": " << r.error();
      EXPECT_EQ(r.value(), want.substr(1));
    } else {
      ASSERT_FALSE(r.ok()) << arg << " accepted";
      EXPECT_EQ(r.error(), want) << arg;
    }
  }
}

// The same rule guards every command, preparation included: nothing is
// made in a shared folder.
TEST(Prepara, NothingIsMadeInAFolderAnyoneMayWrite) {
  HomeSetup s;
  fs::create_directories(s.home / "Documenti");
  ::chmod((s.home / "Documenti").c_str(), 01777);
  auto r = s.run();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(s.home / "Documenti" + " è scrivibile da chiunque"), std::string::npos) << r.error();
  EXPECT_FALSE(fqtest::exists(s.folder));
}

// Extended attributes (a Mac's Finder tags and comments) stay with the map
// and the kit client the installer rewrites, whether the file is replaced
// by a new one or rewritten in place.
TEST(Prepara, ExtendedAttributesAreKept) {
  if (fqtest::os_file() == fqtest::OsFile::Plain) GTEST_SKIP() << "the portable build knows no extended attributes";
  const std::pair<std::string, std::string> attributes[] = {{"user.xdg.tags", "rosso,lavoro"},
                                                            {"user.xdg.comment", "la mia mappa"}};
  for (bool in_place : {false, true}) {
    HomeSetup s;
    fqtest::write_file(s.in("CLAUDE.md"), "# Mia\n");
    fqtest::write_file(s.in("kit.mjs"), "console.log('vecchio')\n");
    if (in_place) fs::create_hard_link(s.in("CLAUDE.md"), s.home / "mappa-bis.md");
    for (const std::string rel : {"CLAUDE.md", "kit.mjs"}) {
      for (const auto& [name, value] : attributes) {
        if (::setxattr(s.in(rel).c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
          GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
        }
      }
    }
    auto r = s.run();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(fqtest::read_file(s.in("CLAUDE.md")), identity("Anna") + "# Mia\n");
    ASSERT_EQ(fqtest::read_file(s.in("kit.mjs")), official_client());
    for (const std::string rel : {"CLAUDE.md", "kit.mjs"}) {
      for (const auto& [name, value] : attributes) {
        char got[64] = {};
        const ssize_t n = ::getxattr(s.in(rel).c_str(), name.c_str(), got, sizeof got);
        EXPECT_EQ(n >= 0 ? std::string(got, static_cast<size_t>(n)) : std::string("(manca)"), value)
            << rel << " " << name << (in_place ? " in place" : " replaced");
      }
    }
  }
}

// The moment copy_starter opens an entry of the home folder by name: a test
// changes the folder then, as a sync tool or the user could. The hook is
// cleared when the test's run ends.
struct FolderOpenRace {
  static inline dev_t dev = 0;
  static inline ino_t ino = 0;
  static inline std::function<bool(const char*)> act;  // true once it has acted
  FolderOpenRace(const std::string& folder, std::function<bool(const char*)> then) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    dev = st.st_dev;
    ino = st.st_ino;
    act = std::move(then);
    fq_test_before_folder_open = [](int dir, const char* name) {
      struct stat at {};
      if (act && ::fstat(dir, &at) == 0 && at.st_dev == dev && at.st_ino == ino && act(name)) act = nullptr;
    };
  }
  ~FolderOpenRace() {
    fq_test_before_folder_open = nullptr;
    act = nullptr;
  }
  bool acted() const { return !act; }
};

// A starter folder already in the home folder is never entered through a
// link, even one put in its place between the look and the open: the
// folder the link leads to gets nothing, and the entry counts as present.
TEST(Prepara, AStarterFolderSwappedForALinkIsNeverEntered) {
  HomeSetup s;
  fs::create_directories(s.in("memoria"));
  const std::string away = s.home / "altrove";
  fs::create_directories(away);
  fq::Result<std::vector<std::string>> r = fq::fail("");
  {
    FolderOpenRace race(s.folder, [&](const char* name) {
      if (std::string_view(name) != "memoria") return false;
      fs::rename(s.in("memoria"), s.in("memoria-vera"));
      fs::create_directory_symlink(away, s.in("memoria"));
      return true;
    });
    r = s.run();
    ASSERT_TRUE(race.acted()) << "memoria was never opened in the folder";
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_empty(away));
  EXPECT_TRUE(fs::is_empty(s.in("memoria-vera")));
  EXPECT_EQ(r.value()[1], "Starter: 4 file copiati, 1 già presenti lasciati com'erano");
}

// A starter folder that is new is built whole beside its place, then put in
// place without replacing anything: one that the user makes meanwhile is
// filled file by file instead, their files kept, and nothing is left over.
TEST(Prepara, AStarterFolderMadeMeanwhileIsFilledNotReplaced) {
  HomeSetup s;
  fs::remove_all(s.res / "resources/starter/stato");  // memoria alone is built in a temporary
  fs::remove_all(s.res / "resources/starter/strumenti");
  fqtest::write_file(s.res / "resources/starter/memoria/note/prima.md", "prima\n", 0600);
  fs::create_directories(s.folder);
  fq::Result<std::vector<std::string>> r = fq::fail("");
  {
    FolderOpenRace race(s.folder, [&](const char* name) {
      if (std::string_view(name).rfind(".fenduro-tmp-", 0) != 0 || fqtest::exists(s.in("memoria"))) return false;
      fqtest::write_file(s.in("memoria/README.md"), "mio\n");
      return true;
    });
    r = s.run();
    ASSERT_TRUE(race.acted()) << "no starter folder was built in a temporary";
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fqtest::read_file(s.in("memoria/README.md")), "mio\n");
  EXPECT_EQ(r.value()[1], "Starter: 2 file copiati, 1 già presenti lasciati com'erano");
  EXPECT_EQ(fqtest::read_file(s.in("memoria/note/prima.md")), "prima\n");
  EXPECT_EQ(mode_of(s.in("memoria/note/prima.md")), 0600u);
  EXPECT_TRUE(no_leftovers(s.folder));
}

}  // namespace
