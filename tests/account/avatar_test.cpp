// The avatar upload and content commands end to end: real pictures, the upload authorization, the
// object store on the HTTPS listener, refusals before anything reaches the store, and the cache.

#include <boost/algorithm/string/case_conv.hpp>

#include "core/common/base64.hpp"
#include "core/common/sha256.hpp"
#include "core/image/image.hpp"
#include "core/profile/profile_service.hpp"
#include "tests/account/account_context_fixture.hpp"
#include "tests/account/account_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace profile = core::profile;

// Drives avatar upload and download through the desktop commands against a fake account service
// and object store, then compares the replies with the requests the fakes recorded. A successful
// upload makes three requests in turn: an authorization POST, a PUT of the picture to the object
// store, and a completion POST. Refusal tests therefore prove how far an upload got by counting
// the recorded requests. The fakes are shared by all steps of a test, so tests take a count or
// drain the events before the step they measure. The last test follows the cached picture, its
// ETag and its owner across several downloads.
class AvatarTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The profile answer has to be in place before going online, because signing in already
    // fetches the profile. Its revision 5 is also the default that upload() sends as the expected
    // revision.
    account_->answer_profile(5);
    go_online();
  }
  // Takes raw picture bytes and encodes them itself, so malformed Base64 can't be sent through
  // here; the argument test calls the command directly for that. An empty mime declares no type,
  // which leaves the format to be found from the bytes.
  vuru::testing::IpcReply upload(const std::string& bytes, std::string_view mime = "", std::uint64_t revision = 5) {
    boost::json::object request{{"data_base64", core::base64_encode(bytes)},
                                {"mime_type", mime},
                                {"expected_profile_revision", revision}};
    return call("account_avatar_upload", boost::json::serialize(boost::json::object{{"request", request}}));
  }
};

TEST_F(AvatarTest, PngJpegAndWebpUploadEndToEnd) {
  // The three pictures differ in the file extension alone, which selects the encoding.
  const std::vector<std::pair<std::string, std::string>> pictures = {
      {"image/png", picture("-size 16x12 xc:#3366cc", "a.png")},
      {"image/jpeg", picture("-size 16x12 xc:#3366cc", "a.jpg")},
      {"image/webp", picture("-size 16x12 xc:#3366cc", "a.webp")},
  };
  // The names are given out of order and in mixed case, so that both the sorting and the unchanged
  // spelling show in the PUT below.
  account_->authorize_uploads(R"({"x-amz-meta-b":"2","X-Amz-Acl":"private","content-type":"image/any"})");
  account_->answer_object_store(200);
  for (const auto& [mime, bytes] : pictures) {
    ASSERT_FALSE(bytes.empty()) << mime;
    // The store's record grows with each turn of the loop, so the check below is for one more
    // request than before and not for a fixed number.
    const std::size_t stored_before = account_->object_store_requests().size();
    // Drops the events of the sign-in and of the previous turn; otherwise the count of profile
    // events at the end of the loop would include them.
    take_events();
    const auto reply = upload(bytes, mime);
    ASSERT_TRUE(reply.resolved) << mime << ": " << reply.json;
    // The reply carries the revision after the change. Every turn sends 5 and gets 6, since the
    // fake's answers do not build on each other.
    EXPECT_EQ(reply.value().at("profile_revision").to_number<std::uint64_t>(), 6u);

    const auto authorization = boost::json::parse(last("POST", FakeAccount::kAvatarAuthorization)->body);
    // Comparing serialized text also fixes the member order. Size and hash are those of the raw
    // picture, not of the longer Base64 text that the command received.
    EXPECT_EQ(boost::json::serialize(authorization),
              R"({"mime_type":")" + mime + R"(","size":)" + std::to_string(bytes.size()) + R"(,"sha256":")" +
                  core::sha256_hex(bytes) + R"("})");

    const auto stored = account_->object_store_requests();
    ASSERT_EQ(stored.size(), stored_before + 1);
    const auto& put = stored.back();
    EXPECT_TRUE(put.is_tls);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, bytes);
    // The account's token belongs to the account service and must not travel to the object store.
    EXPECT_FALSE(put.header("authorization"));
    // Only the required headers besides the transport's own, in ascending byte order of their names.
    std::vector<std::string> names;
    // Lower-casing serves the skip test alone; the name is kept as it was sent, so the comparison
    // below sees its spelling and position.
    for (const auto& [name, value] : put.headers) {
      const std::string lower = boost::algorithm::to_lower_copy(name);
      if (lower == "host" || lower == "user-agent" || lower == "content-length") continue;
      names.push_back(name);
    }
    // Byte order puts capitals first: X is 0x58, c is 0x63 and x is 0x78. A sort that ignored case
    // would put content-type in front.
    EXPECT_EQ(names, (std::vector<std::string>{"X-Amz-Acl", "content-type", "x-amz-meta-b"}));
    EXPECT_EQ(put.header("user-agent"), "Vexlin-Vuru-Avatar/1.0.4");

    // Comparing parsed objects ignores member order, unlike the authorization check above. The
    // revision is still the 5 that the caller expected, not the new one.
    EXPECT_EQ(boost::json::parse(last("POST", FakeAccount::kAvatarComplete)->body),
              boost::json::parse(R"({"upload_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","expected_profile_revision":5})"));
    EXPECT_EQ(of_kind(take_events(), events::EventKind::profile_state).size(), 1u);
  }
}

TEST_F(AvatarTest, PicturesTheCheckRefuses) {
  // Authorization and store are both ready to accept, so a picture that slipped through the check
  // would show up in their records.
  account_->authorize_uploads();
  account_->answer_object_store(200);
  // The counter runs on across pictures, so the check after the loop is made against this starting
  // value.
  const std::uint64_t buffers_before = core::image::pixel_buffers_allocated_for_test();
  // A 20000 × 20000 picture at four bytes a pixel unpacks to 1.6 GB, yet its all-zero rows
  // compress to very little. It is built row by row so that the script itself never holds the
  // whole picture.
  const std::string huge = python_picture(R"(import sys, zlib, struct
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
w = h = 20000
row = b'\x00' + b'\x00' * (w * 4)
z = zlib.compressobj(9)
idat = b''.join(z.compress(row) for _ in range(h)) + z.flush()
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', idat) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)", "huge.png");
  ASSERT_FALSE(huge.empty());
  // Far below the 10 MiB limit, so the refusal of this picture can't come from its file size.
  EXPECT_LT(huge.size(), 3u * 1024 * 1024);

  struct Case {
    std::string name;
    std::string bytes;
    std::string mime;
    std::string code;
    std::string message;
  };
  // Width 8193 is one past the largest accepted edge. IMAGE/PNG over a real PNG is a mismatch
  // because the declared type is compared with its case. The truncated PNG is the 8-byte
  // signature, a 4-byte length and the 4 letters IHDR; its explicit length of 16 is needed because
  // the text contains zero bytes, at which a plain C string would end.
  const std::vector<Case> cases = {
      {"gif", picture("-size 4x4 xc:red", "a.gif"), "", "AVATAR_IMAGE_FORMAT_UNSUPPORTED", "仅支持 PNG、JPEG 和 WebP 头像"},
      {"bmp", picture("-size 4x4 xc:red", "a.bmp"), "", "AVATAR_IMAGE_FORMAT_UNSUPPORTED", "仅支持 PNG、JPEG 和 WebP 头像"},
      {"8193x1", picture("-size 8193x1 xc:red", "wide.png"), "image/png", "AVATAR_DIMENSIONS_INVALID", "头像图片尺寸无效或过大"},
      {"20000x20000", huge, "image/png", "AVATAR_IMAGE_INVALID", "无法解码头像图片"},
      {"declared jpeg", picture("-size 4x4 xc:red", "b.png"), "image/jpeg", "AVATAR_MIME_MISMATCH", "头像声明类型与真实图片格式不一致"},
      {"declared PNG", picture("-size 4x4 xc:red", "c.png"), "IMAGE/PNG", "AVATAR_MIME_MISMATCH", "头像声明类型与真实图片格式不一致"},
      {"jpeg start", std::string("\xFF\xD8", 2), "", "AVATAR_IMAGE_INVALID", "头像不是有效的 PNG、JPEG 或 WebP 图片"},
      {"truncated png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png", "AVATAR_IMAGE_INVALID", "无法解码头像图片"},
      {"empty", "", "", "AVATAR_SIZE_INVALID", "头像大小必须在 1 字节到 10 MiB 之间"},
  };
  for (const auto& c : cases) {
    // The three named cases bring their own bytes. In the others empty bytes mean that the picture
    // tool failed, and the upload would then report AVATAR_SIZE_INVALID instead of the error under
    // test.
    if (c.name != "jpeg start" && c.name != "truncated png" && c.name != "empty") {
      ASSERT_FALSE(c.bytes.empty()) << c.name;
    }
    const auto reply = upload(c.bytes, c.mime);
    // Names the case in failures reported from inside expect_error, which has no message of its
    // own for it.
    SCOPED_TRACE(c.name);
    expect_error(reply, "ACCOUNT_PROFILE", c.code, c.message);
  }
  EXPECT_TRUE(account_->requests("POST", FakeAccount::kAvatarAuthorization).empty());
  EXPECT_TRUE(account_->object_store_requests().empty());
  // Of the pictures above only the 8193×1 one was decoded into pixels.
  EXPECT_EQ(core::image::pixel_buffers_allocated_for_test(), buffers_before + 1);

  // An 8192 × 8192 picture is within the limits.
  const auto largest = python_picture(R"(import sys, zlib, struct
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
w = h = 8192
idat = zlib.compress((b'\x00' + b'\xff' * w) * h, 9)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) + chunk(b'IDAT', idat) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)", "largest.png");
  // One grey byte a pixel keeps this picture cheap to build, while both edges sit exactly at 8192.
  // Together with the 8193 case it pins the limit from both sides.
  ASSERT_FALSE(largest.empty());
  EXPECT_TRUE(upload(largest, "image/png").resolved);
}

// The checks run in a fixed order: Base64, then revision, then size. "!!!!" with revision 0
// reports the Base64 error, empty text with revision 0 reports the revision, and empty text with
// revision 5 reports the size.
TEST_F(AccountContextTest, AvatarArgumentChecksBeforeTheImage) {
  go_online();
  // Decoding is strict: a line break, missing padding, the URL alphabet and a data: prefix are all
  // refused. "aGl=" fails for its leftover bits: l is 37, binary 100101, and its last two bits
  // must be zero, as they are for k, 36, in "aGk=".
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cases = {
      {"aGk=\\n", 5, "AVATAR_BASE64_INVALID"}, {"aGk", 5, "AVATAR_BASE64_INVALID"},   {"a-k=", 5, "AVATAR_BASE64_INVALID"},
      {"data:image/png;base64,aGk=", 5, "AVATAR_BASE64_INVALID"},                   {"aGl=", 5, "AVATAR_BASE64_INVALID"},
      {"!!!!", 0, "AVATAR_BASE64_INVALID"},   {"", 0, "PROFILE_REVISION_INVALID"}, {"", 5, "AVATAR_SIZE_INVALID"},
  };
  for (const auto& [text, revision, code] : cases) {
    // The text goes into the JSON unescaped, so the backslash and n of the first case reach the
    // command as a real line break.
    const auto reply = call("account_avatar_upload", R"({"request":{"data_base64":")" + text +
                                                         R"(","mime_type":"","expected_profile_revision":)" +
                                                         std::to_string(revision) + "}}");
    EXPECT_EQ(code_of(reply), code) << text;
  }
  // 10 MiB of picture needs 13,981,016 Base64 characters, so 14 MiB leaves room for it. One
  // character more is not a valid Base64 length either, yet the size error is reported: length is
  // checked before decoding, and under the VALIDATION category.
  const auto too_long = call("account_avatar_upload", R"({"request":{"data_base64":")" +
                                                          std::string(14 * 1024 * 1024 + 1, 'A') +
                                                          R"(","mime_type":"","expected_profile_revision":5}})");
  expect_error(too_long, "VALIDATION", "AVATAR_SIZE_INVALID", "头像内容超过允许大小");
}

TEST_F(AvatarTest, UploadTargetsTheServiceMayNotName) {
  const std::string png = picture("-size 4x4 xc:red", "t.png");
  ASSERT_FALSE(png.empty());
  // A redirect counts as a failed upload. The store is reached once, and the Location is not
  // followed with the picture.
  account_->answer_object_store(307, {{"Location", account_->object_store_url() + "/elsewhere"}});
  struct Case {
    std::string name;
    std::string headers;
    std::string method;
    std::optional<std::string> url;
    std::string code;
  };
  const std::string https = account_->object_store_url();
  // Keeps the listener's port and the store's path, so the host name is what this row puts to the
  // test.
  const std::string foreign = "https://localhost:" + std::to_string(fake_.https().port()) + std::string(FakeAccount::kObjectStore);
  // Without a url the fake hands out its own valid target, as the redirect row shows by reaching
  // the store; the header and method rows therefore fail for their header or method alone. The
  // relative target fails as a URL and gets the general INVALID_URL code. The method is compared
  // with its case, so "put" is refused.
  const std::vector<Case> cases = {
      {"http", "{}", "PUT", fake_.http().url(FakeAccount::kObjectStore), "AVATAR_UPLOAD_URL_INVALID"},
      {"foreign host", "{}", "PUT", foreign, "AVATAR_UPLOAD_URL_INVALID"},
      {"user name", "{}", "PUT", "https://u@127.0.0.1:1/x", "AVATAR_UPLOAD_URL_INVALID"},
      {"bare fragment", "{}", "PUT", https + "#", "AVATAR_UPLOAD_URL_INVALID"},
      {"host header", R"({"Host":"127.0.0.1"})", "PUT", std::nullopt, "AVATAR_UPLOAD_URL_INVALID"},
      {"framing header", R"({"Transfer-Encoding":"chunked"})", "PUT", std::nullopt, "AVATAR_UPLOAD_URL_INVALID"},
      {"proxy header", R"({"proxy-authorization":"x"})", "PUT", std::nullopt, "AVATAR_UPLOAD_URL_INVALID"},
      {"relative", "{}", "PUT", "/upload", "INVALID_URL"},
      {"lower-case method", "{}", "put", std::nullopt, "AVATAR_UPLOAD_METHOD_INVALID"},
      {"redirect", "{}", "PUT", std::nullopt, "AVATAR_UPLOAD_FAILED"},
  };
  for (const auto& c : cases) {
    account_->authorize_uploads(c.headers, c.method, c.url);
    const std::size_t stored_before = account_->object_store_requests().size();
    const auto reply = upload(png, "image/png");
    EXPECT_EQ(code_of(reply), c.code) << c.name << ": " << reply.json;
    // The redirect row is the one that gets as far as the store; the other targets are refused
    // before a byte of the picture is sent.
    const std::size_t expected = c.code == "AVATAR_UPLOAD_FAILED" ? 1 : 0;
    EXPECT_EQ(account_->object_store_requests().size(), stored_before + expected) << c.name;
  }
  // Relies on the redirect row being last in the table: its authorization is still in force, so
  // this upload meets the 307 again.
  EXPECT_EQ(message_of(upload(png, "image/png")), "头像对象上传失败：HTTP 307");
  // Completion must follow a successful PUT, so none of these uploads may report one.
  EXPECT_TRUE(account_->requests("POST", FakeAccount::kAvatarComplete).empty());
}

TEST_F(AvatarTest, ContentIsCachedPerUserWithItsETag) {
  const std::string png = picture("-size 6x6 xc:blue", "c.png");
  ASSERT_FALSE(png.empty());
  FakeAnswer first = FakeAnswer::text(png);
  // The parameter after the semicolon is dropped, as mime_type below is plain image/png. The weak
  // ETag keeps its W/ prefix and quotes, since it has to go back to the service unchanged.
  first.headers = {{"Content-Type", "image/png; charset=binary"}, {"ETag", "W/\"v1\""}};
  account_->enqueue_avatar_content(first);
  const auto downloaded = call("account_avatar_content");
  ASSERT_TRUE(downloaded.resolved) << downloaded.json;
  EXPECT_FALSE(downloaded.value().at("from_cache").as_bool());
  EXPECT_EQ(downloaded.value().at("etag").as_string(), "W/\"v1\"");
  EXPECT_FALSE(last("GET", FakeAccount::kAvatarContent)->header("if-none-match"));

  // A 304 has no body, so the picture in the second reply can come from the cache alone.
  account_->enqueue_avatar_content(FakeAnswer::empty(304));
  const auto cached = call("account_avatar_content");
  ASSERT_TRUE(cached.resolved) << cached.json;
  EXPECT_EQ(last("GET", FakeAccount::kAvatarContent)->header("if-none-match"), "W/\"v1\"");
  EXPECT_TRUE(cached.value().at("from_cache").as_bool());
  EXPECT_EQ(cached.value().at("data_base64"), downloaded.value().at("data_base64"));
  EXPECT_EQ(cached.value().at("mime_type").as_string(), "image/png");

  // Another user's entry is never served: the 304 is followed by one unconditional request.
  auto entry = state_->services()->profile_service->cached_avatar();
  ASSERT_TRUE(entry);
  // Plants an entry under a random user id by calling the service directly, because the command
  // stores what it downloads under the signed-in user.
  state_->services()->profile_service->clear_avatar_cache();
  core::api::ApiBytesResponse foreign{200, {{"ETag", "\"theirs\""}}, png};
  const auto other = core::Uuid::v4().value();
  ASSERT_TRUE(run(state_->services()->profile_service->store_avatar_response(other, foreign)));
  // Answers are used in the order they are queued: the 304, which is useless without an own entry,
  // and then the full picture for the repeated request.
  account_->enqueue_avatar_content(FakeAnswer::empty(304));
  FakeAnswer fresh = FakeAnswer::text(png);
  fresh.headers = {{"Content-Type", "image/png"}};
  account_->enqueue_avatar_content(fresh);
  const std::size_t before = account_->requests("GET", FakeAccount::kAvatarContent).size();
  const auto mine = call("account_avatar_content");
  ASSERT_TRUE(mine.resolved) << mine.json;
  EXPECT_FALSE(mine.value().at("from_cache").as_bool());
  EXPECT_TRUE(mine.value().at("etag").is_null());
  const auto sent = account_->requests("GET", FakeAccount::kAvatarContent);
  ASSERT_EQ(sent.size(), before + 2);
  // Neither request may carry the other user's ETag; a service that recognised it would answer 304
  // for a picture this user does not have.
  EXPECT_FALSE(sent[before].header("if-none-match"));
  EXPECT_FALSE(sent[before + 1].header("if-none-match"));

  // A body of another type than the header says, or none, is refused and the entry stays.
  FakeAnswer wrong = FakeAnswer::text(png);
  // The type in the header is compared with its case here too, so IMAGE/PNG does not match the PNG
  // body.
  wrong.headers = {{"Content-Type", "IMAGE/PNG"}};
  account_->enqueue_avatar_content(wrong);
  EXPECT_EQ(code_of(call("account_avatar_content")), "AVATAR_MIME_MISMATCH");
  account_->enqueue_avatar_content(FakeAnswer::empty(200));
  EXPECT_EQ(code_of(call("account_avatar_content")), "AVATAR_CONTENT_INVALID");
  // Both refused answers leave the entry from the last good download, which belongs to the
  // signed-in user.
  EXPECT_EQ(state_->services()->profile_service->cached_avatar()->user_id, core::Uuid::parse(session_->user_id()).value());
}

}  // namespace
}  // namespace vuru::desktop::test
