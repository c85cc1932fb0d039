#include "commands.h"

#include <functional>
#include <string>

#include "claude.h"
#include "folder.h"
#include "kit.h"
#include "launchers.h"
#include "pairing.h"
#include "reports.h"
#include "setup_record.h"

namespace fq {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Thrown by the decoders, caught by dispatch: a refusal before the body runs.
struct Refusal {
  std::string message;
};

const char* json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "un valore vero/falso";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "un numero";
    case Json::value_t::string: return "un testo";
    case Json::value_t::array: return "una lista";
    case Json::value_t::object: return "un oggetto";
    default: return "un valore non valido";
  }
}

class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  const Json& field(const char* key) const {
    if (!args_.is_object() || !args_.contains(key)) {
      throw Refusal{"Il comando " + std::string(command_) + " vuole l'argomento " + key + "."};
    }
    return args_.at(key);
  }

  std::string text(const char* key) const {
    const Json& v = field(key);
    if (!v.is_string()) throw invalid(key, std::string("atteso un testo, ricevuto ") + json_kind(v));
    return without_nul(key, v.get<std::string>());
  }

  std::vector<std::string> texts(const char* key) const {
    const Json& v = field(key);
    if (!v.is_array()) throw invalid(key, std::string("attesa una lista di testi, ricevuto ") + json_kind(v));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string()) {
        throw invalid(key, "l'elemento " + std::to_string(i) + " è " + json_kind(v[i]) +
                               ", non un testo");
      }
      out.push_back(without_nul(key, v[i].get<std::string>()));
    }
    return out;
  }

 private:
  // A NUL ends a path or a program argument where the system reads it:
  // the text would be taken cut short, naming another folder.
  std::string without_nul(const char* key, std::string s) const {
    if (s.find('\0') != std::string::npos) {
      throw invalid(key, "il testo contiene un carattere nullo (U+0000), che non è ammesso");
    }
    return s;
  }
  Refusal invalid(const char* key, const std::string& problem) const {
    return Refusal{"Argomento " + std::string(key) + " non valido per il comando " +
                   std::string(command_) + ": " + problem + "."};
  }
  std::string_view command_;
  const Json& args_;
};

template <typename T>
Answer answer(const Result<T>& r, std::function<OJson(const T&)> to) {
  if (!r.ok()) return fail(r.error());
  return to(r.value());
}

OJson text_json(const std::string& s) { return OJson(s); }
OJson null_json(const Nothing&) { return OJson(nullptr); }
OJson lines_json(const std::vector<std::string>& v) { return OJson(v); }
OJson kit_json(const KitResult& k) {
  OJson o = OJson::object();
  o["codice"] = k.codice;
  o["testo"] = k.testo;
  return o;
}

using Handler = Answer (*)(const Context&, const Args&);

struct Entry {
  std::string_view name;
  Handler run;
};

const Entry kTable[] = {
    {"ambiente", [](const Context& c, const Args&) -> Answer { return to_json(ambiente(c)); }},
    {"questo_mac", [](const Context& c, const Args&) -> Answer { return OJson(questo_mac(c)); }},
    {"codice_telegram",
     [](const Context& c, const Args&) -> Answer { return OJson(codice_telegram(c)); }},
    {"installa_claude",
     [](const Context& c, const Args&) { return answer<std::string>(installa_claude(c), text_json); }},
    {"login_claude",
     [](const Context& c, const Args&) { return answer<std::string>(login_claude(c), text_json); }},
    {"scegli_cartella",
     [](const Context& c, const Args&) {
       return answer<std::optional<std::string>>(
           scegli_cartella(c), [](const std::optional<std::string>& p) { return p ? OJson(*p) : OJson(nullptr); });
     }},
    {"controlla_cartella",
     [](const Context& c, const Args& a) {
       auto cartella = a.text("cartella");
       return answer<FolderContent>(controlla_cartella(c, cartella), [](const FolderContent& k) {
         OJson o = OJson::object();
         o["stato"] = folder_content_name(k);
         return o;
       });
     }},
    {"prepara_cartella",
     [](const Context& c, const Args& a) {
       auto cartella = a.text("cartella");
       auto nome = a.text("nome");
       auto telegram = a.text("telegram");
       return answer<std::vector<std::string>>(prepara_cartella(c, cartella, nome, telegram),
                                               lines_json);
     }},
    {"motore_kit",
     [](const Context& c, const Args& a) {
       auto cartella = a.text("cartella");
       return answer<std::string>(motore_kit(c, cartella), text_json);
     }},
    {"esegui_kit",
     [](const Context& c, const Args& a) {
       auto cartella = a.text("cartella");
       auto argomenti = a.texts("argomenti");
       return answer<KitResult>(esegui_kit(c, cartella, argomenti), kit_json);
     }},
    {"apri_fenduro",
     [](const Context& c, const Args& a) {
       auto cartella = a.text("cartella");
       return answer<std::optional<std::string>>(
           apri_fenduro(c, cartella), [](const std::optional<std::string>& t) { return t ? OJson(*t) : OJson(nullptr); });
     }},
    {"apri_cartella",
     [](const Context& c, const Args& a) {
       auto cartella = a.text("cartella");
       return answer<Nothing>(apri_cartella(c, cartella), null_json);
     }},
    {"apri_link",
     [](const Context& c, const Args& a) {
       auto url = a.text("url");
       return answer<Nothing>(apri_link(c, url), null_json);
     }},
    {"leggi_ricordo",
     [](const Context& c, const Args&) -> Answer {
       auto r = leggi_ricordo(c);
       if (!r) return OJson(nullptr);
       OJson o = OJson::object();
       o["cartella"] = r->cartella;
       o["nome"] = r->nome;
       o["versione_installer"] = r->versione_installer;
       o["stato_cartella"] = folder_state_name(r->state);
       o["claude_installato"] = r->claude_installato ? OJson(*r->claude_installato) : OJson(nullptr);
       return o;
     }},
    {"salva_ricordo",
     [](const Context& c, const Args& a) {
       auto cartella = a.text("cartella");
       auto nome = a.text("nome");
       return answer<Nothing>(salva_ricordo(c, cartella, nome), null_json);
     }},
};

}  // namespace

nlohmann::json decode_json(std::string_view text) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDeepestNesting) return Json(Json::value_t::discarded);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Json::parse(text, nullptr, false);
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& e : kTable) v.push_back(e.name);
    return v;
  }();
  return names;
}

Answer dispatch(const Context& ctx, std::string_view name, const nlohmann::json& args) {
  for (const auto& e : kTable) {
    if (e.name != name) continue;
    try {
      return e.run(ctx, Args(e.name, args));
    } catch (const Refusal& r) {
      return fail(r.message);
    } catch (const std::exception& ex) {
      return fail(std::string("Errore interno: ") + ex.what());
    }
  }
  return fail("Comando sconosciuto: " + std::string(name) + ".");
}

}  // namespace fq
