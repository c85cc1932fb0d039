// The setup record: round trip, atomic replacement, mode, links refused,
// bad records read as none, the folder checked at every read, and the dry
// run's record inside HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands.h"
#include "files.h"
#include "settings.h"
#include "setup_record.h"
#include "support/fakes.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {

using fq::DataConvention;
using fq::FolderState;

struct RecordSetup {
  fqtest::TempDir home, programs;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::string folder;  // a prepared home folder
  explicit RecordSetup(bool dry = false) {
    env.vars["HOME"] = home.path();
    if (dry) env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
    fqtest::write_fake_date(programs.path());
    ctx = fqtest::make_context(env, programs.path());
    folder = home / "Fenduro";
    fqtest::write_file(folder + "/.kit/installer.json", "{}");
  }
  bool has_claude = false;
  // A working claude in HOME/.local/bin, found before any Mac-wide one.
  void install_claude() {
    fqtest::write_script(home / ".local/bin", "claude", "echo 2.1.50");
    has_claude = true;
  }
  std::string own_dir() const { return home / ".config/Fenduro QUARN"; }
  std::string record() const { return own_dir() + "/ricordo.json"; }
  void save_ok(const std::string& cartella, const std::string& nome) {
    auto r = fq::salva_ricordo(ctx, cartella, nome, DataConvention::xdg);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  std::optional<fq::StoredSetup> read() const { return fq::leggi_ricordo(ctx, DataConvention::xdg); }
};

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(SetupRecord, RoundTripWithFolderAndNameTrimmed) {
  RecordSetup s;
  s.install_claude();
  s.save_ok("  " + s.folder + "  ", "  Anna Rossi ");
  auto r = s.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cartella, s.folder);
  EXPECT_EQ(r->nome, "Anna Rossi");
  EXPECT_EQ(r->versione_installer, fq::settings::kVersion);
  EXPECT_EQ(r->state, FolderState::ready);
  const auto json = nlohmann::json::parse(fqtest::read_file(s.record()));
  EXPECT_EQ(json, (nlohmann::json{{"cartella", s.folder}, {"nome", "Anna Rossi"},
                                  {"versione_installer", fq::settings::kVersion},
                                  {"claude_installato", s.has_claude}}));
}

// The record says whether a working claude was there when it was written
// (found, and answering --version with something); a record from before
// the key existed, or with a key that is no boolean, says nothing.
TEST(SetupRecord, RemembersWhetherClaudeWasInstalled) {
  const struct {
    const char* claude;  // body of HOME/.local/bin/claude; nullptr: none
    bool installed;
  } cases[] = {{"echo '2.1.50 (Claude Code)'", true}, {"echo", false}, {"exit 1", false}, {nullptr, false}};
  for (const auto& c : cases) {
    RecordSetup s(/*dry=*/true);
    s.env.vars["QRN_NASCONDI"] = "claude";  // a Mac-wide claude never counts here
    if (c.claude) fqtest::write_script(s.home / ".local/bin", "claude", c.claude);
    s.save_ok(s.folder, "Anna");
    auto r = s.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->claude_installato, std::optional<bool>(c.installed)) << (c.claude ? c.claude : "(none)");
  }
  for (const char* key : {"", R"(,"claude_installato":"si")", R"(,"claude_installato":null)"}) {
    RecordSetup s;
    fqtest::write_file(s.record(), R"({"cartella":")" + s.folder + R"(","nome":"Anna","versione_installer":"0.1.0")" +
                                       key + "}");
    auto r = s.read();
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(r->claude_installato, std::nullopt) << key;
    EXPECT_EQ(r->state, FolderState::ready);
  }
}

TEST(SetupRecord, PlacesOfEachConvention) {
  EXPECT_EQ(fq::app_data_dir(DataConvention::mac, "/Users/anna", "/elsewhere", false),
            "/Users/anna/Library/Application Support");
  EXPECT_EQ(fq::app_data_dir(DataConvention::xdg, "/home/anna", std::nullopt, false), "/home/anna/.config");
  EXPECT_EQ(fq::app_data_dir(DataConvention::xdg, "/home/anna", "/srv/conf", false), "/srv/conf");
  // Relative or empty: not a place, by the XDG rule.
  EXPECT_EQ(fq::app_data_dir(DataConvention::xdg, "/home/anna", "conf", false), "/home/anna/.config");
  EXPECT_EQ(fq::app_data_dir(DataConvention::xdg, "/home/anna", "", false), "/home/anna/.config");
  // A dry run keeps its record inside its HOME.
  EXPECT_EQ(fq::app_data_dir(DataConvention::xdg, "/home/anna", "/srv/conf", true), "/home/anna/.config");

  // The Mac's place, created when missing, and read back from there.
  RecordSetup s;
  ASSERT_TRUE(fq::salva_ricordo(s.ctx, s.folder, "Anna", DataConvention::mac).ok());
  EXPECT_TRUE(fqtest::exists(s.home / "Library/Application Support/Fenduro QUARN/ricordo.json"));
  EXPECT_TRUE(fq::leggi_ricordo(s.ctx, DataConvention::mac));
  EXPECT_FALSE(s.read());
}

TEST(SetupRecord, XdgConfigHomeOutsideDryRunOnly) {
  for (bool dry : {false, true}) {
    RecordSetup s(dry);
    fqtest::TempDir config;
    s.env.vars["XDG_CONFIG_HOME"] = config / "nuova/conf";  // missing: created
    s.save_ok(s.folder, "Anna");
    EXPECT_EQ(fqtest::exists(config / "nuova/conf/Fenduro QUARN/ricordo.json"), !dry) << dry;
    EXPECT_EQ(fqtest::exists(s.record()), dry) << dry;
    EXPECT_TRUE(s.read()) << dry;
  }
}

TEST(SetupRecord, FileIs0600AndFolder0700WhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0277}) {
    RecordSetup s;
    const mode_t old = ::umask(mask);
    s.save_ok(s.folder, "Anna");
    // A file of another mode already there is replaced by one of 0600.
    ::chmod(s.record().c_str(), 0644);
    s.save_ok(s.folder, "Anna");
    ::umask(old);
    EXPECT_EQ(mode_of(s.record()), 0600u) << "umask " << mask;
    EXPECT_EQ(mode_of(s.own_dir()), 0700u) << "umask " << mask;
  }
}

TEST(SetupRecord, ReplacementIsARenameThatLeavesNoTemporary) {
  RecordSetup s;
  s.save_ok(s.folder, "Anna");
  // A second name for the old record (a hard link) keeps the old text: the
  // new one is a new file renamed into place, never the old one rewritten.
  const std::string other = s.home / "altro-nome";
  ASSERT_EQ(::link(s.record().c_str(), other.c_str()), 0);
  const std::string before = fqtest::read_file(s.record());
  const ino_t old_inode = inode_of(s.record());
  s.save_ok(s.folder, "Bruno");
  EXPECT_NE(inode_of(s.record()), old_inode);
  EXPECT_EQ(fqtest::read_file(other), before);
  EXPECT_EQ(s.read()->nome, "Bruno");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.own_dir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"ricordo.json"});
}

TEST(SetupRecord, WhatAKilledWriteLeftIsRemovedByTheNext) {
  RecordSetup s;
  s.save_ok(s.folder, "Anna");
  const std::string before = fqtest::read_file(s.record());
  // A writer killed after creating its temporary: it records its token and
  // ends without cleaning up, as a killed process would.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto t = fq::RunTemporaries::begin(s.own_dir()).value().release();
    fqtest::write_file(s.own_dir() + "/" + t->next_name(), "{\"cartella\":");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(s.own_dir())) entries += e.is_regular_file();
  ASSERT_EQ(entries, 3u);  // the record, the ledger and the half-written temporary
  // The record itself is whole and still reads.
  EXPECT_EQ(fqtest::read_file(s.record()), before);
  EXPECT_EQ(s.read()->nome, "Anna");

  s.save_ok(s.folder, "Bruno");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.own_dir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"ricordo.json"});
}

TEST(SetupRecord, PlantedLinksAreNeverFollowed) {
  // The installer's folder is a link to another folder holding a record.
  {
    RecordSetup s;
    fqtest::TempDir elsewhere;
    fqtest::write_file(elsewhere / "ricordo.json",
                       R"({"cartella":")" + s.folder + R"(","nome":"Anna","versione_installer":"0.1.1"})");
    fs::create_directories(s.home / ".config");
    fs::create_directory_symlink(elsewhere.path(), s.own_dir());
    EXPECT_FALSE(s.read());
    auto w = fq::salva_ricordo(s.ctx, s.folder, "Bruno", DataConvention::xdg);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "Non scrivo il ricordo dell'installazione attraverso un collegamento: " +
                             s.own_dir() + ".");
    EXPECT_NE(fqtest::read_file(elsewhere / "ricordo.json").find("Anna"), std::string::npos);
    EXPECT_EQ(fs::directory_iterator(elsewhere.path())->path().filename(), "ricordo.json");
  }
  // The record is a link to a file elsewhere: not read, and a write
  // replaces the link itself, leaving its target as it was.
  {
    RecordSetup s;
    fqtest::TempDir elsewhere;
    const std::string target = elsewhere / "segreto.json";
    fqtest::write_file(target, R"({"cartella":")" + s.folder + R"(","nome":"Anna","versione_installer":"0.1.1"})");
    fs::create_directories(s.own_dir());
    fs::create_symlink(target, s.record());
    EXPECT_FALSE(s.read());
    s.save_ok(s.folder, "Bruno");
    EXPECT_FALSE(fs::is_symlink(s.record()));
    EXPECT_EQ(mode_of(s.record()), 0600u);
    EXPECT_NE(fqtest::read_file(target).find("Anna"), std::string::npos);
    EXPECT_EQ(s.read()->nome, "Bruno");
  }
}

TEST(SetupRecord, ABadRecordIsNoRecord) {
  const std::string ok_folder = R"("cartella":"FOLDER",)";
  struct Case {
    const char* what;
    std::string text;  // FOLDER stands for the prepared folder
  } cases[] = {
      {"empty", ""},
      {"not JSON", "cartella=FOLDER"},
      {"cut short", "{" + ok_folder + R"("nome":"Anna","versione_)"},
      {"a list", R"(["FOLDER","Anna","0.1.1"])"},
      {"no name", "{" + ok_folder + R"("versione_installer":"0.1.1"})"},
      {"no version", "{" + ok_folder + R"("nome":"Anna"})"},
      {"name a number", "{" + ok_folder + R"("nome":7,"versione_installer":"0.1.1"})"},
      {"folder null", R"({"cartella":null,"nome":"Anna","versione_installer":"0.1.1"})"},
      {"name blank", "{" + ok_folder + R"("nome":"  ","versione_installer":"0.1.1"})"},
      {"name of 81 bytes", "{" + ok_folder + R"("nome":")" + std::string(81, 'a') + R"(","versione_installer":"0.1.1"})"},
      {"not UTF-8", "{" + ok_folder + "\"nome\":\"Ann\xE0\",\"versione_installer\":\"0.1.1\"}"},
      {"oversized", "{" + ok_folder + R"("nome":"Anna","versione_installer":"0.1.1")" +
                        std::string(fq::kMaxRecordBytes, ' ') + "}"},
  };
  for (const auto& c : cases) {
    RecordSetup s;
    std::string text = c.text;
    for (size_t at; (at = text.find("FOLDER")) != std::string::npos;) text.replace(at, 6, s.folder);
    fqtest::write_file(s.record(), text, 0600);
    EXPECT_FALSE(s.read()) << c.what;
  }
  // The same keys with the folder in place do make a record (the table's
  // cases fail for their own fault), and keys of a later version are ignored.
  RecordSetup s;
  fqtest::write_file(s.record(), R"({"cartella":")" + s.folder +
                                     R"(","nome":"Anna","versione_installer":"9.0","tema":"scuro"})");
  ASSERT_TRUE(s.read());
  EXPECT_EQ(s.read()->versione_installer, "9.0");
}

TEST(SetupRecord, NothingReadableInTheRecordsPlace) {
  RecordSetup s;
  EXPECT_FALSE(s.read()) << "no record at all";
  fs::create_directories(s.record());
  EXPECT_FALSE(s.read()) << "a folder";
  fs::remove(s.record());
  ASSERT_EQ(::mkfifo(s.record().c_str(), 0600), 0);
  EXPECT_FALSE(s.read()) << "a FIFO with no writer, which must not hold the call";
}

TEST(SetupRecord, TheFolderIsCheckedAtEveryRead) {
  RecordSetup s;
  s.save_ok(s.folder, "Anna");
  ASSERT_EQ(s.read()->state, FolderState::ready);

  fs::remove(s.folder + "/.kit/installer.json");
  EXPECT_EQ(s.read()->state, FolderState::missing) << "no longer prepared";
  fs::remove_all(s.folder);
  EXPECT_EQ(s.read()->state, FolderState::missing) << "gone";

  // A record written by hand, or by a run whose rules were wider: the
  // rules of today decide.
  fqtest::write_file(s.record(), R"({"cartella":"/usr/local/fenduro","nome":"Anna","versione_installer":"0.1.1"})");
  auto refused = s.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->state, FolderState::refused);
  EXPECT_EQ(std::string(fq::folder_state_name(refused->state)), "rifiutata");
}

// The folder rules as the actions apply them, links resolved: a folder that
// became a link into ~/.claude is refused, however ready it looks.
TEST(SetupRecord, AFolderThatBecameALinkIsJudgedWhereItLeads) {
  RecordSetup s;
  s.save_ok(s.folder, "Anna");
  const std::string inside_claude = s.home / ".claude/progetto";
  fqtest::write_file(inside_claude + "/.kit/installer.json", "{}");
  fs::remove_all(s.folder);
  fs::create_directory_symlink(inside_claude, s.folder);
  auto r = s.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, FolderState::refused);
  auto again = fq::salva_ricordo(s.ctx, s.folder, "Anna", DataConvention::xdg);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Scegli una cartella normale, per esempio dentro Documenti.");
}

// A record that another account wrote, or could have (its file, the
// installer's folder holding it, or the home folder it names belonging to
// someone else or open to others' writes), is no record at all: a shared
// XDG_CONFIG_HOME holds every account's records side by side.
TEST(SetupRecord, AnotherAccountsRecordIsNoRecord) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 54321;
  enum Target { kRecord, kOwnDir, kHomeFolder };
  struct Case {
    const char* what;
    Target target;
    bool give_away;  // chown to another account (root only), else chmod to `mode`
    mode_t mode;
  } cases[] = {
      {"record owned by another account", kRecord, true, 0},
      {"record writable by the group", kRecord, false, 0620},
      {"record writable by others", kRecord, false, 0602},
      {"its folder owned by another account", kOwnDir, true, 0},
      {"its folder open to all, sticky", kOwnDir, false, 01777},
      {"home folder owned by another account", kHomeFolder, true, 0},
      {"home folder writable by anyone", kHomeFolder, false, 0777},
      {"home folder writable by anyone, sticky", kHomeFolder, false, 01777},
  };
  for (const auto& c : cases) {
    if (c.give_away && !root) continue;
    RecordSetup s;
    // A configuration folder shared by every account, open to all as /tmp is.
    fqtest::TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    s.env.vars["XDG_CONFIG_HOME"] = shared.path();
    s.save_ok(s.folder, "Anna");
    auto before = s.read();
    ASSERT_TRUE(before && before->state == FolderState::ready) << c.what << ": the shared folder itself is fine";
    const std::string own = shared / "Fenduro QUARN";
    const std::string path = c.target == kRecord ? own + "/ricordo.json" : c.target == kOwnDir ? own : s.folder;
    if (c.give_away) {
      ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0) << path;
    } else {
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << path;
    }
    EXPECT_FALSE(s.read()) << c.what;
  }
  if (!root) GTEST_SKIP() << "the cases that give a file to another account need root";
}

TEST(SetupRecord, RefusedWritesWriteNothing) {
  RecordSetup s;
  struct Case {
    std::string cartella, nome, error;
  } cases[] = {
      {"Fenduro", "Anna", "La cartella deve essere un percorso completo."},
      {"/usr/local/x", "Anna", "Non posso installare in /usr."},
      {s.folder, "   ", "Nome mancante."},
      {s.folder, std::string(20 << 20, 'a'),
       "Il nome è troppo lungo: al massimo 80 caratteri (le lettere accentate e quelle di altri alfabeti "
       "ne contano 2 o più)."},
  };
  for (const auto& c : cases) {
    auto r = fq::salva_ricordo(s.ctx, c.cartella, c.nome, DataConvention::xdg);
    ASSERT_FALSE(r.ok()) << c.cartella;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fqtest::exists(s.home / ".config"));
}

// A file where a folder of the record's path must be, or a folder where the
// record must be, is named with what to do.
TEST(SetupRecord, WhatStandsInTheRecordsWayIsNamed) {
  const std::string prefix = "Non riesco a salvare il ricordo dell'installazione: ";
  {
    RecordSetup s;
    fqtest::write_file(s.home / ".config", "un file");
    EXPECT_EQ(fq::salva_ricordo(s.ctx, s.folder, "Anna", DataConvention::xdg).error(),
              prefix + "nel percorso " + s.own_dir().substr(0, s.own_dir().rfind('/')) +
                  " c'è un file dove serve una cartella: spostalo o rinominalo, poi riprova.");
  }
  {
    RecordSetup s;
    fqtest::write_file(s.own_dir(), "un file");
    EXPECT_EQ(fq::salva_ricordo(s.ctx, s.folder, "Anna", DataConvention::xdg).error(),
              prefix + "nel percorso " + s.own_dir() +
                  " c'è un file dove serve una cartella: spostalo o rinominalo, poi riprova.");
  }
  {
    RecordSetup s;
    fs::create_directories(s.record() + "/dentro");
    EXPECT_EQ(fq::salva_ricordo(s.ctx, s.folder, "Anna", DataConvention::xdg).error(),
              prefix + s.record() + " è una cartella, ma lì va il file del ricordo: spostala o rinominala, poi riprova.");
    EXPECT_TRUE(fs::is_directory(s.record() + "/dentro"));
  }
}

TEST(SetupRecord, DryRunJournalsTheWrite) {
  RecordSetup s(true);
  s.save_ok(s.folder, "Anna");
  EXPECT_EQ(fqtest::read_file(s.home / "installer-stub.log"),
            std::string(fqtest::kFixedTimestamp) + " SCRITTO: ricordo dell'installazione in " + s.record() + "\n");
  // Outside the dry run there is no journal.
  RecordSetup real;
  real.save_ok(real.folder, "Anna");
  EXPECT_FALSE(fqtest::exists(real.home / "installer-stub.log"));
}

TEST(SetupRecord, ThroughTheBridge) {
  RecordSetup s;
  s.install_claude();
  const std::vector<std::string> env{"HOME=" + s.home.path(), "PATH=/usr/bin:/bin"};
  auto none = fqtest::call({}, "leggi_ricordo", "{}", env);
  ASSERT_TRUE(none.ok()) << none.out << none.err;
  EXPECT_TRUE(none.value().is_null());

  auto refused = fqtest::call({}, "salva_ricordo", R"({"cartella":")" + s.folder + R"("})", env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.error().find("nome"), std::string::npos) << refused.error();
  EXPECT_FALSE(fqtest::exists(s.home / ".config"));

  auto saved = fqtest::call({}, "salva_ricordo", R"({"cartella":")" + s.folder + R"(","nome":"Anna"})", env);
  ASSERT_TRUE(saved.ok()) << saved.out << saved.err;
  EXPECT_TRUE(saved.value().is_null());
  auto read = fqtest::call({}, "leggi_ricordo", "{}", env);
  ASSERT_TRUE(read.ok()) << read.out << read.err;
  EXPECT_EQ(read.value(), (nlohmann::json{{"cartella", s.folder}, {"nome", "Anna"},
                                          {"versione_installer", fq::settings::kVersion},
                                          {"stato_cartella", "pronta"}, {"claude_installato", true}}));
}

}  // namespace
