/*
 * Tests the separate parts of a client update: ordering versions, checking a package's release
 * note and signature, refusing files that the package manager owns, and replacing the program
 * file. Generated program bytes and temporary folders stand in for a real release and a real
 * installation. The package rows take 1.0.4 as the running version, so they depend on the client's
 * own version. Steps that need an unwritable folder are left out for root, and the signature test
 * is skipped without minisign.
 */
#include "desktop/update/release_version.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include <string>
#include <vector>

#include "core/common/base64.hpp"
#include "desktop/update/minisign.hpp"
#include "desktop/update/package_release.hpp"
#include "desktop/update/updater.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/common/file_size_limit.hpp"
#include "tests/fake_service/fake_updates.hpp"

namespace vuru::desktop::update {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseVersionTest, OrdersBySemanticVersionPrecedence) {
  struct Case {
    std::string a;
    std::string b;
    int expected;
  };
  // Number parts compare as numbers, so 1.0.10 is above 1.0.9 and alpha.2 is below alpha.10. A
  // pre-release ranks below its release, a numeric identifier below a word, and a shorter list
  // below a longer one that starts the same. Build metadata does not count, which makes
  // 1.0.4+build.7 equal to 1.0.4.
  const std::vector<Case> cases = {
      {"1.0.5", "1.0.4", 1},         {"1.0.4", "1.0.4", 0},         {"1.0.3", "1.0.4", -1},
      {"1.0.10", "1.0.9", 1},        {"v2.0.0", "1.9.9", 1},        {"1.0.5-beta.1", "1.0.4", 1},
      {"1.0.4-rc.1", "1.0.4", -1},   {"1.0.4-alpha", "1.0.4-alpha.1", -1},
      {"1.0.4-alpha.2", "1.0.4-alpha.10", -1}, {"1.0.4-1", "1.0.4-alpha", -1}, {"1.0.4+build.7", "1.0.4", 0},
  };
  for (const auto& c : cases) {
    const auto a = ReleaseVersion::parse(c.a);
    const auto b = ReleaseVersion::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.expected) << c.a << " vs " << c.b;
  }
  // Build metadata plays no part in the order but is still checked: an empty identifier, a blank,
  // markup or a line break there makes the whole parse fail.
  for (const std::string bad : {"", "1.0", "1.0.4.1", "01.0.4", "1.0.x", "1.0.4-", "1.0.4-a..b", "1.0.5+",
                                 "1.0.5+<b>new</b>", "1.0.5+a..b", "1.0.5+a b", "1.0.5+build&amp;", "1.0.5+\n"})
    EXPECT_FALSE(ReleaseVersion::parse(bad)) << bad;
  // A version is shown as parsed: no "v", no build metadata.
  for (const auto& [text, shown] : std::vector<std::pair<std::string, std::string>>{
           {"v1.0.5", "1.0.5"}, {"1.0.5+build.007", "1.0.5"}, {"1.0.5-rc.1+b-2", "1.0.5-rc.1"}}) {
    // The 007 in the build metadata is allowed, although a leading zero spoils a version number
    // such as 01.0.4.
    const auto parsed = ReleaseVersion::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->text(), shown);
  }
}

// The file this code is linked into names the running version in its release note.
TEST(PackageReleaseTest, TheProgramNamesItsOwnVersion) {
  Dl_info info{};
  // dladdr returns 0 on failure. On success dli_fname names the loaded file that holds the
  // function, be it the test program or a shared library.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&program_release_version), &info), 0);
  // Opened at its end so that tellg gives the file size; the seek back to 0 is then needed before
  // reading.
  std::ifstream in(info.dli_fname, std::ios::binary | std::ios::ate);
  std::string program(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(program.data(), static_cast<std::streamsize>(program.size()));
  EXPECT_EQ(program_release_version(program), std::optional<std::string>{std::string(kClientVersion)});
}

// A package the release key once signed passes only as the release offered, and only when newer.
TEST(PackageReleaseTest, OnlyTheOfferedNewerReleasePasses) {
  const std::string package = vuru::test::fake_program_bytes("new", "1.0.5");
  std::string cut_note = package;
  cut_note.resize(100);  // the section table lies past the end
  struct Case {
    const char* name;
    std::string package;
    std::string comment;
    std::string offered;
    bool passes;
  };
  // The note inside the package must equal the offered version, and that version must be newer
  // than the running one. Version 1.0.3 offered as 9.9.9 fails the first rule, and 1.0.3 offered
  // as itself fails the second. The signed comment need not name a version, but one given as
  // version: or within the file name has to match as well, and an unreadable one is refused.
  const std::vector<Case> cases = {
      {"the offered release", package, "vexlin vuru test release", "1.0.5", true},
      {"build metadata in the manifest", package, "", "1.0.5+build.7", true},
      {"minisign's own comment", package, "timestamp:1764576000\tfile:vexlin-vuru-1.0.5-linux-x86_64\thashed", "1.0.5",
       true},
      {"a file name without a version", package, "timestamp:1764576000\tfile:vexlin-vuru", "1.0.5", true},
      {"a signed version", package, "version:1.0.5", "1.0.5", true},
      {"an old release offered as new", vuru::test::fake_program_bytes("old", "1.0.3"), "", "9.9.9", false},
      {"another release than offered", package, "", "1.0.6", false},
      {"the running release", vuru::test::fake_program_bytes("same", "1.0.4"), "", "1.0.4", false},
      {"an older release", vuru::test::fake_program_bytes("old", "1.0.3"), "", "1.0.3", false},
      {"a pre-release of the running one", vuru::test::fake_program_bytes("pre", "1.0.4-rc.1"), "", "1.0.4-rc.1", false},
      {"no release note", vuru::test::fake_program_bytes("plain", std::nullopt), "", "1.0.5", false},
      {"a cut note section", cut_note, "", "1.0.5", false},
      {"not a program", "#!/bin/sh\n", "", "1.0.5", false},
      {"a signature for another file", package, "timestamp:1764576000\tfile:vexlin-vuru-1.0.3-linux-x86_64", "1.0.5",
       false},
      {"a signature for another version", package, "timestamp:1764576000\tversion:1.0.3", "1.0.5", false},
      {"an unreadable signed version", package, "version:latest", "1.0.5", false},
  };
  for (const auto& c : cases) {
    const auto offered = ReleaseVersion::parse(c.offered);
    ASSERT_TRUE(offered) << c.name;
    // Takes no key or signature, only the comment's text; verifying the signature is the job of
    // verify_minisign.
    const auto checked = check_package_release(c.package, c.comment, *offered);
    EXPECT_EQ(checked.has_value(), c.passes) << c.name << ": " << (checked ? "" : checked.error());
  }
}

TEST(MinisignTest, ChecksAlgorithmKeySignatureAndTrustedComment) {
  testing::DesktopDriver desktop;  // for its temporary folder
  auto key = vuru::test::MinisignKeyPair::generate(desktop.temp_folder() / "key");
  auto other = vuru::test::MinisignKeyPair::generate(desktop.temp_folder() / "other");
  // A failed key generation is taken to mean that the tool is absent, so the test is skipped and
  // not failed.
  if (!key || !other) GTEST_SKIP() << "minisign is not installed";
  auto public_key = parse_minisign_public_key(*core::base64_decode_canonical(key->public_key_b64()));
  ASSERT_TRUE(public_key) << public_key.error();

  const std::string data = "release package bytes";
  // The Base64 wraps the whole signature text, comment lines included, so decoding it once gives
  // what verify_minisign reads.
  const auto signature = *core::base64_decode_canonical(key->sign_b64(data));
  // Minisign's legacy form signs the data itself, while the current one signs a hash of it. Both
  // must verify.
  const auto legacy = *core::base64_decode_canonical(key->sign_b64(data, /*legacy=*/true));
  std::string forged_comment = signature;
  // The searched text is 18 characters long with its newline, so the offset lands on the first
  // character of the comment. The newline also keeps the search from matching inside "untrusted
  // comment: ". Six characters are replaced by six, and the data's own signature stays valid, so
  // this case fails only if the second signature, which covers the trusted comment, is checked
  // too.
  forged_comment.replace(forged_comment.find("\ntrusted comment: ") + 18, 6, "forged");

  struct Case {
    std::string name;
    std::string signature;
    std::string data;
    bool is_valid;
  };
  const std::vector<Case> cases = {
      {"hashed", signature, data, true},
      {"legacy", legacy, data, true},
      {"tampered data", signature, data + "!", false},
      {"foreign key", *core::base64_decode_canonical(other->sign_b64(data)), data, false},
      {"forged trusted comment", forged_comment, data, false},
      {"not a signature", "untrusted comment: x\nAAAA\n", data, false},
  };
  for (const auto& c : cases) {
    const auto verified = verify_minisign(*public_key, c.signature, c.data);
    EXPECT_EQ(verified.has_value(), c.is_valid) << c.name << ": " << (verified ? "" : verified.error());
  }
}

TEST(InstallProgramFileTest, ReplacesTheFileOrLeavesItAsItWas) {
  testing::DesktopDriver desktop;
  const fs::path folder = desktop.temp_folder() / "bin";
  fs::create_directories(folder);
  const fs::path target = folder / "vexlin-vuru";
  // The temporary stream closes at the end of this statement, so the old content is on file before
  // the install starts.
  std::ofstream(target, std::ios::binary) << "old program";

  // A shell script is refused, because the new bytes have to be an ELF program.
  EXPECT_FALSE(install_program_file(target, "#!/bin/sh\necho not elf\n"));
  const std::string program = vuru::test::fake_program_bytes("new program");
  ASSERT_TRUE(install_program_file(target, program));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), program);
  // perms::all covers the nine read, write and execute bits, so set-id and sticky bits are not
  // compared.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // Nothing but the program remains in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);

  // Root may write in spite of the folder's mode, so this step would not fail there. The folder's
  // permission is what counts, because replacing the program changes the entries of its folder.
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(install_program_file(target, vuru::test::fake_program_bytes("newer")));
    // Write permission is given back so that the temporary folder can be emptied afterwards.
    fs::permissions(folder, fs::perms::owner_all);
  }
}

TEST(InstallProgramFileTest, TheProgramIsExecutableWhateverTheUmask) {
  testing::DesktopDriver desktop;
  const fs::path folder = desktop.temp_folder() / "bin";
  fs::create_directories(folder);
  const fs::path target = folder / "vexlin-vuru";
  // A mode set only at file creation would lose the masked bits: 0755 under 0077 becomes 0700, and
  // under 0277 it becomes 0500.
  for (const mode_t mask : {0000, 0022, 0077, 0277}) {
    // The umask belongs to the whole process, so it is put back right after the install, before a
    // failed assertion can leave the test.
    const mode_t previous = ::umask(mask);
    const auto installed = install_program_file(target, vuru::test::fake_program_bytes("program"));
    ::umask(previous);
    ASSERT_TRUE(installed) << mask << ": " << installed.error();
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755)) << mask;
  }
}

TEST(InstallProgramFileTest, EachFailedStepNamesItselfAndLeavesNothingBehind) {
  testing::DesktopDriver desktop;
  const fs::path folder = desktop.temp_folder() / "bin";
  struct Case {
    const char* name;
    fs::path target;
    std::function<void()> plant;
    bool cannot_grow;
    const char* text;
  };
  // The rows stop the install at three different points: creating a file in the program folder,
  // filling it, and putting it in place of the target. The last one fails because a file cannot
  // take the place of a directory.
  const Case cases[] = {
      {"no program folder", folder / "missing" / "vexlin-vuru", [] {}, false, "无法在程序目录写入更新："},
      {"the file cannot grow", folder / "vexlin-vuru", [] {}, true, "写入更新失败："},
      {"a folder holds the name", folder / "vexlin-vuru",
       [&] { fs::create_directories(folder / "vexlin-vuru" / "inner"); }, false, "替换程序文件失败："},
  };
  for (const auto& c : cases) {
    // The folder is emptied and made again before plant runs, since plant puts its obstacle inside
    // it. In the first row the "missing" subfolder is never created.
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.plant();
    const auto installed = [&] {
      // The limit lives inside the lambda, so it is lifted as soon as the install returns and does
      // not touch the checks or the next row.
      std::optional<vuru::test::ScopedFileSizeLimit> limit;
      if (c.cannot_grow) limit.emplace(8);
      return install_program_file(c.target, vuru::test::fake_program_bytes("program"));
    }();
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().starts_with(c.text)) << c.name << ": " << installed.error();
    // In the first two rows the folder must be empty, so the loop body does not run. In the third
    // only the planted directory may remain; a leftover work file would show up under another
    // name.
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path(), folder / "vexlin-vuru") << c.name;
  }
}

// A program file dpkg lists (as "name.list", or "name:arch.list" for a multi-arch package) is the
// package manager's; one beside it that no list names, or a missing list folder, is the updater's.
TEST(ProgramReplacementRefusalTest, ThePackageManagersFilesAreNotReplaced) {
  testing::DesktopDriver desktop;
  const fs::path folder = desktop.temp_folder() / "usr" / "bin";
  const fs::path lists = desktop.temp_folder() / "dpkg-info";
  fs::create_directories(folder);
  fs::create_directories(lists);
  const fs::path program = folder / "vexlin-vuru";
  // The list holds directories as well as the program, so a match has to cover the whole path:
  // "vexlin" in the same folder is only the start of a listed line and is not owned.
  std::ofstream(lists / "vexlin-vuru.list") << "/.\n/usr\n" << folder.string() << "\n" << program.string() << "\n";
  // The package is expected as libfoo1, without the architecture after the colon.
  std::ofstream(lists / "libfoo1:amd64.list") << (folder / "foo-tool").string() << "\n";
  // This file names "other" but does not end in .list, so it makes no package the owner.
  std::ofstream(lists / "notes.md5sums") << (folder / "other").string() << "\n";

  struct Case {
    fs::path program;
    fs::path lists;
    std::optional<std::string> package;
  };
  const Case cases[] = {
      {program, lists, "vexlin-vuru"},
      {folder / "foo-tool", lists, "libfoo1"},
      {folder / "other", lists, std::nullopt},
      {folder / "vexlin", lists, std::nullopt},
      {program, desktop.temp_folder() / "no-lists", std::nullopt},
  };
  for (const auto& c : cases) {
    // A returned text is the reason for refusing; an empty result means the updater may replace
    // the file.
    const auto refusal = program_replacement_refusal(c.program, c.lists);
    if (!c.package) {
      EXPECT_FALSE(refusal) << c.program << ": " << refusal.value_or("");
      continue;
    }
    ASSERT_TRUE(refusal) << c.program;
    EXPECT_TRUE(refusal->starts_with("此客户端由系统软件包管理器安装（软件包 " + *c.package + "）")) << *refusal;
    EXPECT_NE(refusal->find("apt install --only-upgrade " + *c.package), std::string::npos) << *refusal;
  }

  // A folder this user cannot write (root writes any).
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // No list names "other", so the package check lets it through and the folder's permission
    // decides. The file itself does not exist, and the refusal comes all the same.
    const auto refusal = program_replacement_refusal(folder / "other", lists);
    // Restored before the assertions, which could otherwise leave the test with the folder still
    // locked.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->starts_with("客户端程序所在的目录 " + folder.string() + " 当前用户无法写入")) << *refusal;
  }
}

}  // namespace
}  // namespace vuru::desktop::update
