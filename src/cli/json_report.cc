/*
 * Builds each report line as text, field by field, with no JSON library. ReportLine opens the
 * brace, appends the fields that apply in a fixed order and closes it; WithFields reopens a
 * finished line to append more. Both go through AddField, which places the commas, so a caller
 * supplies only a key and a value already in JSON form. No state is kept between calls.
 */
#include "cli/json_report.h"

#include <cstdint>
#include <cstdio>

#include "base/text.h"

namespace vesk {
namespace {

// `key` goes in unescaped, so it must need no escaping; a string `value` must have been through
// JsonString.
void AddField(std::string& line, const char* key, const std::string& value) {
  // A length of 1 is the opening brace alone, so the first field gets no comma.
  if (line.size() > 1) line += ", ";
  line += '"';
  line += key;
  line += "\": ";
  line += value;
}

}  // namespace

std::string PercentEncoded(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // Unsigned, so that a byte such as 0xE9 gives "%E9" and is not sign-extended where char is
    // signed.
    const auto byte = static_cast<uint8_t>(c);
    // "%" itself becomes "%25"; left bare, it could not be told from the start of an escape.
    if (byte >= 0x20 && byte < 0x7F && c != '%') {
      out += c;
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", byte);
      out += buffer;
    }
  }
  return out;
}

const char* VerdictText(PictureVerdict verdict) {
  switch (verdict) {
    case PictureVerdict::kNone:
      break;
    case PictureVerdict::kBanner:
      return "banner";
    case PictureVerdict::kThumbnail:
      return "thumbnail";
    case PictureVerdict::kUnchecked:
      return "unchecked";
    case PictureVerdict::kSkin:
      return "skin";
    case PictureVerdict::kNonSkin:
      return "nonskin";
    case PictureVerdict::kError:
      return "error";
  }
  return "";
}

const char* ActionText(PictureAction action) {
  switch (action) {
    case PictureAction::kNone:
      break;
    case PictureAction::kCopied:
      return "copied";
    case PictureAction::kOverwritten:
      return "overwritten";
    case PictureAction::kSameFolder:
      return "same-folder";
    case PictureAction::kNotSelected:
      return "not-selected";
    case PictureAction::kError:
      return "error";
    case PictureAction::kWouldCopy:
      return "would-copy";
    case PictureAction::kWouldOverwrite:
      return "would-overwrite";
  }
  return "";
}

std::string ReportLine(const EntryReport& r) {
  std::string line = "{";
  auto number = [&](const char* key, const std::optional<int64_t>& v) {
    // Tests presence, not value: a count of 0 is still written.
    if (v) AddField(line, key, std::to_string(*v));
  };
  auto path = [&](const char* key, const char* bytes_key,
                  const std::filesystem::path& p) {
    AddField(line, key, JsonString(p.native()));
    if (!IsValidUtf8(p.native())) {
      AddField(line, bytes_key, JsonString(PercentEncoded(p.native())));
    }
  };
  path("path", "path_bytes", r.path);
  if (r.verdict != PictureVerdict::kNone) {
    AddField(line, "verdict", JsonString(VerdictText(r.verdict)));
  }
  if (!r.verdict_from.empty()) {
    AddField(line, "verdict_from", JsonString(r.verdict_from));
  }
  number("width", r.width);
  number("height", r.height);
  if (!r.source.empty()) AddField(line, "source", JsonString(r.source));
  number("samples", r.samples);
  number("skin_samples", r.skin_samples);
  number("share_permille", r.share_permille);
  // An unset optional leaves the field out, while a set false is written as false.
  if (r.selected) AddField(line, "selected", *r.selected ? "true" : "false");
  if (r.action != PictureAction::kNone) {
    AddField(line, "action", JsonString(ActionText(r.action)));
  }
  if (r.target) path("target", "target_bytes", *r.target);
  if (r.error_number) {
    AddField(line, "error_number", std::to_string(*r.error_number));
    AddField(line, "error_message", JsonString(r.error_message));
  }
  line += "}";
  return line;
}

std::string WithFields(
    std::string line,
    const std::vector<std::pair<std::string, std::string>>& fields) {
  // The brace must be the last character: a line that already has its newline comes back
  // unchanged, without the fields.
  if (line.empty() || line.back() != '}') return line;
  line.pop_back();
  // Keys are not checked against those already in the line, so a repeated one would appear twice.
  for (const auto& [key, value] : fields) AddField(line, key.c_str(), value);
  return line + "}";
}

}  // namespace vesk
