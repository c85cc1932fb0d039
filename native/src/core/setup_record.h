// The setup record: what a successful run leaves behind so that the next
// launch can welcome the user back (the home folder, the name typed, the
// installer's version). One small file, ricordo.json, in the installer's
// own folder under the user's application-data folder; nothing secret.
//
// Reading never fails: a record that is missing, unreadable, oversized,
// malformed or a link is no record, and the wizard starts as on a first
// launch; so is a record, its folder or the home folder it names that
// another account owns or others may write. Writing replaces the whole file atomically (temporary, fsync,
// rename), mode 0600, and never writes through a link: the installer's
// folder and the record are opened without following links.
#pragma once

#include <optional>
#include <string>

#include "context.h"
#include "result.h"

namespace fq {

// The name of the installer's folder and of the record inside it.
inline constexpr const char* kRecordFolderName = "Fenduro QUARN";
inline constexpr const char* kRecordFileName = "ricordo.json";
// Larger files are not records: the longest real one (a path of PATH_MAX
// bytes, each written as a six-byte JSON escape, and an 80-byte name) fits.
inline constexpr size_t kMaxRecordBytes = 32 * 1024;

// The two conventions for per-user application data.
enum class DataConvention {
  mac,  // ~/Library/Application Support
  xdg,  // $XDG_CONFIG_HOME, else ~/.config
};

// The convention of the system this is built for.
DataConvention native_data_convention();

// The folder that holds the installer's folder. Under the xdg convention
// XDG_CONFIG_HOME counts only when it is an absolute path (the XDG rule),
// and never in dry-run mode, whose record stays inside HOME like everything
// else it writes.
std::string app_data_dir(DataConvention convention, const std::string& home,
                         const std::optional<std::string>& xdg_config_home, bool dry);

// The record's full path as this context sees it now.
std::string record_path(const Context& ctx, DataConvention convention = native_data_convention());

enum class FolderState {
  ready,    // passes the folder rules and holds its installation record
  missing,  // passes the rules but is gone or no longer prepared
  refused,  // the folder rules refuse it now
};

// The state's wire name: "pronta", "mancante" or "rifiutata".
const char* folder_state_name(FolderState state);

struct StoredSetup {
  std::string cartella;  // as the folder rules accept it
  std::string nome;      // trimmed
  std::string versione_installer;
  // Whether a working `claude` was there when the record was written;
  // nothing for a record written before this was kept.
  std::optional<bool> claude_installato;
  FolderState state = FolderState::missing;
};

// `leggi_ricordo`: the record with its folder checked now, or nothing.
std::optional<StoredSetup> leggi_ricordo(const Context& ctx,
                                         DataConvention convention = native_data_convention());

// `salva_ricordo`: applies the folder rules and the name rule of
// `prepara_cartella`, looks for a working `claude`, then writes the record
// (creating the folders it needs, 0700). In dry-run mode the journal says
// that it was written.
Result<Nothing> salva_ricordo(const Context& ctx, const std::string& cartella,
                              const std::string& nome,
                              DataConvention convention = native_data_convention());

}  // namespace fq
