/*
 * Builds the parts of a signed release for tests and puts them on the fake HTTP service. The parts
 * chain: generate() makes a key pair, sign_b64() signs the package bytes, fake_manifest_json()
 * embeds that signature, and serve_update() publishes the manifest beside the package. Keys and
 * signatures come from running minisign through the shell, with files in the key folder as the
 * state shared between calls.
 */
#include "tests/fake_service/fake_updates.hpp"

#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/common/base64.hpp"

namespace vuru::test {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::optional<MinisignKeyPair> MinisignKeyPair::generate(const std::filesystem::path& folder) {
  if (!run("command -v minisign")) return std::nullopt;
  std::filesystem::create_directories(folder);
  MinisignKeyPair pair;
  pair.folder_ = folder;
  // -W leaves the key without a password, so signing needs no prompt; -f overwrites a pair already
  // in the folder.
  if (!run("minisign -G -W -f -p " + quoted(folder / "key.pub") + " -s " + quoted(folder / "key.sec")))
    return std::nullopt;
  return pair;
}

std::string MinisignKeyPair::public_key_b64() const { return core::base64_encode(read_file(folder_ / "key.pub")); }

std::string MinisignKeyPair::sign_b64(std::string_view data, bool legacy, std::string_view trusted_comment) const {
  const auto file = folder_ / "package.bin";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
  const auto sig = folder_ / "package.bin.minisig";
  // The result of run() is ignored below, so the previous signature has to go first: if signing
  // fails, read_file() then finds nothing instead of returning the signature of earlier data.
  std::filesystem::remove(sig);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(folder_ / "key.sec") + " -m " +
      quoted(file) + " -x " + quoted(sig) + " -t '" + std::string(trusted_comment) + "'");
  return core::base64_encode(read_file(sig));
}

std::string fake_manifest_json(std::string_view version, const FakeListener& listener, std::string_view signature_b64,
                               std::string_view platform_key, std::optional<std::string_view> notes) {
  boost::json::object package{{"url", listener.url(kFakePackagePath)}, {"signature", signature_b64}};
  boost::json::object manifest{{"version", version}, {"pub_date", "2026-12-01T08:00:00Z"}};
  if (notes) manifest["notes"] = *notes;
  if (platform_key.empty()) {
    for (auto& member : package) manifest[member.key()] = member.value();
  } else {
    manifest["platforms"] = boost::json::object{{platform_key, std::move(package)}};
  }
  return boost::json::serialize(manifest);
}

void serve_update(FakeService& service, std::string manifest_json, std::string package) {
  service.rest().answer(FakeRoute{"GET", std::string(kFakeManifestPath)}, FakeAnswer::json(std::move(manifest_json)));
  FakeAnswer answer;
  answer.headers = {{"Content-Type", "application/octet-stream"}};
  answer.body = std::move(package);
  service.rest().answer(FakeRoute{"GET", std::string(kFakePackagePath)}, std::move(answer));
}

namespace {

// Overwrites `size` existing bytes, lowest byte first, without growing the string: 12 in 4 bytes
// becomes 0C 00 00 00.
void put_field(std::string& out, std::size_t at, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string fake_program_bytes(std::string_view tail, std::optional<std::string_view> version) {
  std::string out(64, '\0');  // the ELF64 header, little-endian
  // The literal is split after \x7f because E is a hex digit and would be read as part of the
  // escape.
  out.replace(0, 7, "\x7f" "ELF\x02\x01\x01", 7);
  if (!version) return out + std::string(tail);
  const std::size_t note_at = out.size();
  std::string note(12, '\0');
  put_field(note, 0, 12, 4);
  put_field(note, 4, version->size() + 1, 4);
  put_field(note, 8, 1, 4);
  note.append("Vexlin-Vuru\0", 12);
  note.append(*version);
  // Adds one to four NULs, ending the text and padding it to a multiple of 4: "1.0.5" has a stated
  // size of 6 and takes 8 bytes, making the note 32 bytes long.
  note.append(4 - version->size() % 4, '\0');
  out += note;
  out += tail;
  const std::size_t table_at = out.size();
  std::string sections(2 * 64, '\0');  // the null section and the note section
  put_field(sections, 64 + 4, 7, 4);
  put_field(sections, 64 + 0x18, note_at, 8);
  put_field(sections, 64 + 0x20, note.size(), 8);
  out += sections;
  // The section table's offset is known only now that the note and tail are in place: with "1.0.5"
  // it is 96 plus the tail's length.
  put_field(out, 0x28, table_at, 8);
  put_field(out, 0x3A, 64, 2);
  put_field(out, 0x3C, 2, 2);
  return out;
}

}  // namespace vuru::test
