/*
 * Picks the language in which a visitor is told that a launch link was already used, going by the
 * Accept-Language header. used_launch_link_text() splits the header at commas, lowers each tag,
 * has weight_of() read the parameters and asks line_for_tag() for a table entry, keeping the
 * heaviest match. The returned view points into the constant table, not into the header, so it
 * outlives the request.
 */
#include "shell/launch_refusal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "core/white_space.h"

namespace kestrane::shell {

namespace {

struct LanguageLine {
  std::string_view tag;  // lower case
  std::string_view text;
};

// The sixteen languages of the front-end.
constexpr std::array<LanguageLine, 16> kLines{{
    {"en", "This sign-in link has already been used. Start QVX RF again to get a new link."},
    {"zh-tw", "此登入連結已使用過。請重新啟動 QVX RF 以取得新的連結。"},
    {"zh-cn", "此登录链接已被使用。请重新启动 QVX RF 以获取新的链接。"},
    {"ja", "このサインインリンクは既に使用されています。新しいリンクを取得するには QVX RF を再起動してください。"},
    {"ko", "이 로그인 링크는 이미 사용되었습니다. 새 링크를 받으려면 QVX RF를 다시 시작하십시오."},
    {"de", "Dieser Anmeldelink wurde bereits verwendet. Starten Sie QVX RF erneut, um einen neuen Link zu erhalten."},
    {"fr", "Ce lien de connexion a déjà été utilisé. Redémarrez QVX RF pour obtenir un nouveau lien."},
    {"es", "Este enlace de inicio de sesión ya se ha utilizado. Vuelva a iniciar QVX RF para obtener un enlace nuevo."},
    {"it", "Questo link di accesso è già stato usato. Riavvia QVX RF per ottenere un nuovo link."},
    {"pt", "Este link de acesso já foi usado. Inicie o QVX RF novamente para obter um novo link."},
    {"ru", "Эта ссылка для входа уже использована. Запустите QVX RF снова, чтобы получить новую ссылку."},
    {"ar", "تم استخدام رابط تسجيل الدخول هذا بالفعل. أعد تشغيل QVX RF للحصول على رابط جديد."},
    {"th", "ลิงก์ลงชื่อเข้าใช้นี้ถูกใช้ไปแล้ว โปรดเริ่ม QVX RF ใหม่เพื่อรับลิงก์ใหม่"},
    {"tr", "Bu oturum açma bağlantısı zaten kullanıldı. Yeni bir bağlantı almak için QVX RF'yi yeniden başlatın."},
    {"vi", "Liên kết đăng nhập này đã được sử dụng. Hãy khởi động lại QVX RF để nhận liên kết mới."},
    {"id", "Tautan masuk ini sudah digunakan. Jalankan ulang QVX RF untuk mendapatkan tautan baru."},
}};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Compares exactly, so the caller must pass a tag already in lower case; null means that the table
// has no such tag.
const LanguageLine* find_line(std::string_view tag) {
  for (const LanguageLine& line : kLines) {
    if (line.tag == tag) return &line;
  }
  return nullptr;
}

// The table entry for one language tag ("de-AT", "zh-Hant-HK", "pt"), if any fits.
const LanguageLine* line_for_tag(const std::string& tag) {
  if (const LanguageLine* exact = find_line(tag)) return exact;
  // Without a hyphen find() gives npos and the whole tag is the primary part: "pt" stays "pt",
  // while "de-at" becomes "de".
  const std::string primary = tag.substr(0, tag.find('-'));
  if (primary == "zh") {
    // Traditional script and the regions that write it read the Taiwanese table; everything else Chinese the
    // mainland one.
    const bool traditional = tag.find("-hant") != std::string::npos || tag.ends_with("-hk") || tag.ends_with("-mo");
    // "zh-hant-sg" and "zh-hk" get the "zh-tw" text; "zh-sg" and plain "zh" get the "zh-cn" one.
    return find_line(traditional ? "zh-tw" : "zh-cn");
  }
  if (primary == "in") return find_line("id");  // the older code of Indonesian
  return find_line(primary);
}

// The weight of one Accept-Language entry's parameters: 1 unless a valid "q=" says otherwise.
double weight_of(std::string_view parameters) {
  double weight = 1.0;
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    const std::string_view parameter = core::trim_white_space(parameters.substr(0, semicolon));
    // A bare "q=" is too short to count and leaves the weight as it was. If several values are
    // given, the last one decides.
    if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
      double value = 0;
      const auto* first = parameter.data() + 2;
      const auto* last = parameter.data() + parameter.size();
      const auto [end, error] = std::from_chars(first, last, value);
      // The number must fill the whole parameter and lie from 0 to 1: "q=0.8" gives 0.8, while
      // "q=0.8x" and "q=1.5" give 0, which drops the entry from the choice.
      weight = (error == std::errc() && end == last && value >= 0 && value <= 1) ? value : 0.0;
    }
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return weight;
}

}  // namespace

std::string_view used_launch_link_text(std::string_view accept_language) {
  // The first of the heaviest entries that names a language of the table; equal weights keep the header's order.
  const LanguageLine* best = nullptr;
  double best_weight = 0;
  // The limit of 32 entries bounds the work for a long header; empty entries between commas count
  // towards it.
  for (int entries = 0; !accept_language.empty() && entries < 32; ++entries) {
    const auto comma = accept_language.find(',');
    const std::string_view entry = accept_language.substr(0, comma);
    const auto semicolon = entry.find(';');
    const std::string tag = lower(core::trim_white_space(entry.substr(0, semicolon)));
    const double weight = semicolon == std::string_view::npos ? 1.0 : weight_of(entry.substr(semicolon + 1));
    // The strict comparison lets the earlier of two equal weights win and, since best_weight
    // starts at 0, rules out entries of weight 0. For "de;q=0.7, fr;q=0.9, it;q=0.9" the choice
    // moves from German to French and stays there.
    if (weight > best_weight && !tag.empty() && tag != "*") {
      // best_weight rises only when the table has the language, so in "sv, de;q=0.5" the unmatched
      // "sv" does not block German.
      if (const LanguageLine* line = line_for_tag(tag)) {
        best = line;
        best_weight = weight;
      }
    }
    if (comma == std::string_view::npos) break;
    accept_language.remove_prefix(comma + 1);
  }
  // An empty header or one without a match falls back to the first table entry, so English must
  // stay at the front.
  return best != nullptr ? best->text : kLines.front().text;
}

}  // namespace kestrane::shell
