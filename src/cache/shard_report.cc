/*
 * Writes a judged picture as JSON fields and reads such a line back. ShardFields and ReadShardLine
 * are the two halves and must agree on key names and number forms, or lines stop importing.
 * Reading goes from the path through the identity to ReadTallies, and the first part that is
 * absent or damaged drops the whole line. ShardOf and DecodersDigest hash bytes with XXH3, so
 * equal bytes give equal results on different machines.
 */
#include "cache/shard_report.h"

#include <xxhash.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <charconv>
#include <cstdio>

#include "base/text.h"

namespace vesk {
namespace {

// The "%XX" of a name that is not valid UTF-8 back to its bytes; nothing
// when `text` is not such an encoding.
std::optional<std::string> PercentDecoded(std::string_view text) {
  // Works byte by byte: "a%FFb" gives the three bytes 61, FF and 62 in hex.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Both digits must lie inside the text: for "%4" at i = 0, 2 >= 2 ends the decoding before
    // from_chars could read past the end.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, ec] =
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars also succeeds on a single digit, as in "%4g", so the end pointer has to show that
    // both were used.
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::string StepsJson(const std::vector<StepTally>& steps) {
  std::string out = "[";
  for (const StepTally& step : steps) {
    // The opening bracket is one character, so a greater length means a step was already written
    // and a comma is due.
    if (out.size() > 1) out += ", ";
    out += "{\"accuracy_level\": " + std::to_string(step.accuracy_level) +
           ", \"samples\": " + std::to_string(step.samples) +
           ", \"skin_counts\": [";
    for (size_t i = 0; i < step.skin_counts.size(); ++i) {
      out += (i == 0 ? "" : ", ") + std::to_string(step.skin_counts[i]);
    }
    out += "]}";
  }
  return out + "]";
}

// A whole number of the line: JSON's numbers are read exactly up to 2^63.
std::optional<int64_t> Whole(const QJsonObject& line, const char* key) {
  const QJsonValue value = line.value(QLatin1String(key));
  if (!value.isDouble()) return std::nullopt;
  // toInteger gives the default, -1, for a number with a fraction, so fractions and negatives are
  // refused by the same test.
  const qint64 whole = value.toInteger(-1);
  if (whole < 0) return std::nullopt;
  return whole;
}

std::optional<StepTally> StepOf(const QJsonValue& value) {
  const QJsonObject step = value.toObject();
  const auto level = Whole(step, "accuracy_level");
  const auto samples = Whole(step, "samples");
  const QJsonArray counts = step.value(QLatin1String("skin_counts")).toArray();
  // The count must match exactly, since the loop below writes by index into an array of that fixed
  // size.
  if (!level || !samples || counts.size() != kPermitLevelCount)
    return std::nullopt;
  StepTally out;
  out.accuracy_level = static_cast<int>(*level);
  out.samples = *samples;
  for (qsizetype i = 0; i < counts.size(); ++i) {
    const qint64 count = counts[i].toInteger(-1);
    if (count < 0) return std::nullopt;
    out.skin_counts[static_cast<size_t>(i)] = count;
  }
  return out;
}

// The tallies or the decode error of `line` into `entry`; false when it
// has neither, or they are damaged.
bool ReadTallies(const QJsonObject& line, TallyEntry& entry) {
  // An error object is looked at first and settles the line: tallies beside it are ignored. On
  // false the entry may be half filled, so the caller must discard it.
  const QJsonValue error = line.value(QLatin1String("decode_error"));
  if (error.isObject()) {
    const QJsonObject e = error.toObject();
    const auto number = Whole(e, "number");
    if (!number) return false;
    entry.error =
        Failure{static_cast<int>(*number),
                e.value(QLatin1String("message")).toString().toStdString()};
    // Another error may name where the file lay on the judging machine,
    // or fail there only: no store takes it.
    return FileDecidesError(*entry.error);
  }
  const QJsonValue steps = line.value(QLatin1String("tallies"));
  const auto width = Whole(line, "width");
  const auto height = Whole(line, "height");
  if (!steps.isArray() || !width || !height) return false;
  entry.width = *width;
  entry.height = *height;
  entry.embedded_preview =
      line.value(QLatin1String("embedded_preview")).toBool(false);
  const QJsonArray array = steps.toArray();
  for (const auto& step : array) {
    std::optional<StepTally> read = StepOf(step);
    // One bad step refuses the whole entry, rather than keeping the steps read before it.
    if (!read) return false;
    entry.steps.push_back(*read);
  }
  return !entry.steps.empty();
}

}  // namespace

// The remainder runs from 0 to count - 1 and one is added: a hash of 10 with a count of 4 gives 10
// % 4 + 1 = 3. `count` must be at least 1, as a remainder by zero is undefined.
int ShardOf(std::string_view path_below, int count) {
  const XXH64_hash_t hash = XXH3_64bits(path_below.data(), path_below.size());
  return static_cast<int>(hash % static_cast<uint64_t>(count)) + 1;
}

std::string DecodersDigest(const std::string& decoders) {
  // Sixteen digits for 64 bits, and the closing zero. Padding with zeros keeps the width fixed, so
  // digests can be compared as strings.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(
                    XXH3_64bits(decoders.data(), decoders.size())));
  return hex;
}

// The line also needs a path, and with tallies a width and a height, to be read back; those are
// not among the fields made here.
std::vector<std::pair<std::string, std::string>> ShardFields(
    const PictureIdentity& identity, const TallyEntry& entry,
    const TallyVersions& versions) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"size", std::to_string(identity.size)},
      {"mtime_ns", std::to_string(identity.mtime_ns)},
      {"ctime_ns", std::to_string(identity.ctime_ns)},
      {"inode", std::to_string(identity.inode)},
      {"device", std::to_string(identity.device)},
      {"tally_rule", std::to_string(versions.rule)},
      {"tally_readers", std::to_string(entry.readers)},
      {"tally_decoders", JsonString(DecodersDigest(versions.decoders))},
  };
  if (entry.error) {
    fields.emplace_back(
        "decode_error",
        "{\"number\": " + std::to_string(entry.error->number) +
            ", \"message\": " + JsonString(entry.error->message) + "}");
    // An entry with an error gets no tallies field, matching ReadTallies, which takes one or the
    // other.
    return fields;
  }
  if (entry.embedded_preview) fields.emplace_back("embedded_preview", "true");
  fields.emplace_back("tallies", StepsJson(entry.steps));
  return fields;
}

std::optional<ShardLine> ReadShardLine(std::string_view text,
                                       std::string& why) {
  QJsonParseError parse_error{};
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray(text.data(), static_cast<qsizetype>(text.size())),
      &parse_error);
  if (!document.isObject()) {
    why = "not a JSON object: " + parse_error.errorString().toStdString();
    return std::nullopt;
  }
  const QJsonObject line = document.object();
  ShardLine out;
  // When present, path_bytes wins over path, because a name that is not valid UTF-8 cannot pass
  // through a JSON string unchanged.
  const QJsonValue bytes = line.value(QLatin1String("path_bytes"));
  if (bytes.isString()) {
    std::optional<std::string> path =
        PercentDecoded(bytes.toString().toStdString());
    if (!path) {
      why = "a damaged path_bytes";
      return std::nullopt;
    }
    out.path = std::move(*path);
  } else {
    out.path = line.value(QLatin1String("path")).toString().toStdString();
  }
  const auto size = Whole(line, "size");
  const auto mtime = Whole(line, "mtime_ns");
  const auto ctime = Whole(line, "ctime_ns");
  const auto rule = Whole(line, "tally_rule");
  const auto readers = Whole(line, "tally_readers");
  const QJsonValue digest = line.value(QLatin1String("tally_decoders"));
  // Whole gives an empty optional for a bad number, not zero, so a true size of 0 still passes
  // here.
  if (out.path.empty() || !size || !mtime || !ctime || !rule || !readers ||
      !digest.isString()) {
    why = "no picture's identity";
    return std::nullopt;
  }
  out.identity.size = *size;
  out.identity.mtime_ns = *mtime;
  out.identity.ctime_ns = *ctime;
  // Only where the file lay on the judging machine: kept for a reader.
  out.identity.inode = static_cast<uint64_t>(Whole(line, "inode").value_or(0));
  out.identity.device =
      static_cast<uint64_t>(Whole(line, "device").value_or(0));
  out.rule = static_cast<int>(*rule);
  out.entry.readers = static_cast<uint32_t>(*readers);
  out.decoders_digest = digest.toString().toStdString();
  if (!ReadTallies(line, out.entry)) {
    why = "no tallies and no decode error a store keeps";
    return std::nullopt;
  }
  return out;
}

}  // namespace vesk
