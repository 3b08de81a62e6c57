#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "agent/own_tools.hpp"
#include "support/durations.hpp"
#include "support/http_client.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"

namespace corvane::agent {

namespace {

constexpr std::size_t kMaxChars = 1500;
// A translation answer is a few kilobytes; it is held whole in memory.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// A JSON string's text trimmed of white space; nothing for any other value or a blank text.
std::optional<std::string> trimmed_text(const json::Json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string t(unicode::trim(it->get_ref<const std::string&>()));
  if (t.empty()) return std::nullopt;
  return t;
}

// Full Unicode lower-case mapping.
std::string lower(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The two-letter language codes (ISO 639-1) the service takes.
constexpr std::array<std::string_view, 184> kLanguages = {
    "aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg", "bh", "bi", "bm", "bn",
    "bo", "br", "bs", "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv", "cy", "da", "de", "dv", "dz", "ee", "el", "en",
    "eo", "es", "et", "eu", "fa", "ff", "fi", "fj", "fo", "fr", "fy", "ga", "gd", "gl", "gn", "gu", "gv", "ha", "he",
    "hi", "ho", "hr", "ht", "hu", "hy", "hz", "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu", "ja", "jv",
    "ka", "kg", "ki", "kj", "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw", "ky", "la", "lb", "lg", "li",
    "ln", "lo", "lt", "lu", "lv", "mg", "mh", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "na", "nb", "nd", "ne",
    "ng", "nl", "nn", "no", "nr", "nv", "ny", "oc", "oj", "om", "or", "os", "pa", "pi", "pl", "ps", "pt", "qu", "rm",
    "rn", "ro", "ru", "rw", "sa", "sc", "sd", "se", "sg", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr", "ss", "st",
    "su", "sv", "sw", "ta", "te", "tg", "th", "ti", "tk", "tl", "tn", "to", "tr", "ts", "tt", "tw", "ty", "ug", "uk",
    "ur", "uz", "ve", "vi", "vo", "wa", "wo", "xh", "yi", "yo", "za", "zh", "zu"};
static_assert(std::ranges::is_sorted(kLanguages));

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A language code the service takes: two letters of the table, optionally followed by "-"
// and a two-letter region ("pt-BR"), in either case. The codes travel in the request's
// address without consent, so nothing else passes: no text can leave inside them.
bool language_code(std::string_view code) {
  if (code.size() != 2 && code.size() != 5) return false;
  if (!ascii_letter(code[0]) || !ascii_letter(code[1])) return false;
  if (code.size() == 5 && (code[2] != '-' || !ascii_letter(code[3]) || !ascii_letter(code[4]))) return false;
  const char language[] = {ascii_lower(code[0]), ascii_lower(code[1])};
  return std::ranges::binary_search(kLanguages, std::string_view(language, 2));
}

bool auto_code(std::string_view code) {
  return code.size() == 4 && ascii_lower(code[0]) == 'a' && ascii_lower(code[1]) == 'u' &&
         ascii_lower(code[2]) == 't' && ascii_lower(code[3]) == 'o';
}

// A status the service puts in its answer; only 200 (number or text) means a translation.
bool status_refused(const json::Json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("responseStatus");
  if (it == answer.end() || it->is_null()) return false;
  if (it->is_number()) return it->get<double>() != 200.0;
  if (it->is_string()) return unicode::trim(it->get_ref<const std::string&>()) != "200";
  return true;
}

}  // namespace

Result<std::string> execute_text_translate(const json::Json& parameters) {
  auto text = trimmed_text(parameters, "text");
  if (!text) return fail("Parametro 'text' mancante o vuoto");
  if (unicode::char_count(*text) > kMaxChars) return fail("Testo troppo lungo: massimo 1500 caratteri");
  auto target = trimmed_text(parameters, "target_language");
  if (!target) return fail("Parametro 'target_language' mancante");
  const std::string target_code = lower(*target);
  if (!language_code(target_code))
    return fail("Parametro 'target_language' non valido: usa un codice lingua ISO (es: it, en, pt-BR)");
  const std::string source_code = trimmed_text(parameters, "source_language").value_or("auto");
  if (!auto_code(source_code) && !language_code(source_code))
    return fail("Parametro 'source_language' non valido: usa un codice lingua ISO (es: it, en, pt-BR) o auto");

  http::Request request;
  request.url = fmt::format("{}/get?q={}&langpair={}|{}", endpoints().translation, percent_encode(*text),
                            percent_encode(source_code), percent_encode(target_code));
  // The status decides before the body: an error answer ends at its head, whatever its body does.
  request.read_error_body = false;
  request.error_body_min = 400;
  request.error_body_max = 599;
  request.max_body_bytes = kMaxAnswerBytes;
  // The agent lock is held throughout: a service that goes silent must not block every
  // other agent command.
  request.stall_limit = endpoints().stall_limit;
  request.time_limit = endpoints().answer_limit;
  const http::Client client;  // one per call
  auto response = client.send(request);
  if (!response) {
    const http::Failure& f = response.error();
    auto past_limit = [&](const std::string& cause) {
      return fail(Error(f.description).context("Errore richiesta traduzione: " + cause));
    };
    if (f.stalled) return past_limit(silence_limit_text("dal servizio", *request.stall_limit));
    if (f.timed_out) return past_limit(answer_limit_text(*request.time_limit));
    if (f.stage == http::Stage::Body && f.status >= 400 && f.status <= 599)
      return fail(Error(http::status_line(f.status)).context("Risposta traduzione non valida"));
    if (f.stage == http::Stage::Body) return fail(Error(f.description).context("Errore parsing risposta traduzione"));
    return fail(Error(f.description).context("Errore richiesta traduzione"));
  }
  if (response->status >= 400 && response->status <= 599)
    return fail(Error(http::status_line(response->status)).context("Risposta traduzione non valida"));

  auto doc = json::parse(response->body);
  if (!doc) return fail(Error(doc.error()).context("Errore parsing risposta traduzione"));
  // The service answers its own failures (quota, bad language pair) with a 200 and a status field.
  if (status_refused(doc->root)) return fail(Error("responseStatus").context("Risposta traduzione non valida"));

  std::string translated;
  if (doc->root.is_object()) {
    auto data = doc->root.find("responseData");
    if (data != doc->root.end() && data->is_object()) {
      auto t = data->find("translatedText");
      if (t != data->end() && t->is_string()) translated = std::string(unicode::trim(t->get_ref<const std::string&>()));
    }
  }
  if (translated.empty()) return fail("Traduzione non disponibile");

  return fmt::format("🌐 Traduzione completata\n- Sorgente: {}\n- Destinazione: {}\n\n**Risultato**\n{}", source_code,
                     target_code, translated);
}

std::vector<tools::ToolRow> translate_tools() {
  return {
      {.definition = {
           .name = "text_translate",
           .description = "Traduce un testo in un'altra lingua utilizzando servizi di traduzione online",
           .parameters = {
               {.name = "text", .param_type = "string",
                .description = "Testo da tradurre (max 1500 caratteri)", .required = true},
               {.name = "target_language", .param_type = "string",
                .description = "Lingua di destinazione (ISO code es: it, en, es)", .required = true},
               {.name = "source_language", .param_type = "string",
                .description = "Lingua sorgente (ISO code). Default rilevamento automatico", .required = false},
           },
           .dangerous = false,
       },
       .body = execute_text_translate},
  };
}

}  // namespace corvane::agent
