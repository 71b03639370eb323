#pragma once
// CoreError: the one error value of the core operations. A closed set of variants, each with a
// message written by the failing code, a code and a message, a structured service error, or a
// wrapped platform error (URL, HTTP, gRPC transport, gRPC status, JSON, I/O).

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"
#include "core/json/error.hpp"

namespace vuru::core {

namespace errors {
struct InvalidConfig { std::string message; };
struct DeviceIdentity { std::string message; };
struct SecureStorage { std::string message; };
struct UnsupportedPlatform { std::string message; };
struct Authentication {
  std::string message;
  bool ends_session = false;  // the service ended the signed-in session (a revocation it announced)
};
struct Protocol { std::string message; };
struct ControlTerminated { std::string message; };
struct Capture { std::string message; };
struct Toolbox { std::string message; };
struct AccountProfile { std::string code; std::string message; };
struct ApiDocument { std::string code; std::string message; };
struct ContentWorkspace { std::string code; std::string message; };
struct Webhook { std::string message; };
struct Realtime { std::string code; std::string message; bool retryable = false; };
struct Api {
  std::uint16_t status = 0;
  std::string code;
  std::string message;
  std::optional<boost::json::value> details;  // absent when the service sent none
};
struct Url { UrlError error; };
struct Http { HttpError error; };
struct GrpcTransport { GrpcTransportError error; };
// Held by pointer: a status with metadata is large and errors travel a lot.
struct GrpcStatusError { std::shared_ptr<const GrpcStatus> status; };
struct Json { json::Error error; };
struct Io { IoError error; };
}  // namespace errors

class CoreError {
 public:
  // Variant order is part of the contract.
  enum class Kind {
    InvalidConfig, DeviceIdentity, SecureStorage, UnsupportedPlatform, Authentication, Protocol,
    ControlTerminated, Capture, Toolbox, AccountProfile, ApiDocument, ContentWorkspace, Webhook,
    Realtime, Api, Url, Http, GrpcTransport, GrpcStatus, Json, Io,
  };
  using Variant = std::variant<errors::InvalidConfig, errors::DeviceIdentity, errors::SecureStorage,
                               errors::UnsupportedPlatform, errors::Authentication, errors::Protocol,
                               errors::ControlTerminated, errors::Capture, errors::Toolbox,
                               errors::AccountProfile, errors::ApiDocument, errors::ContentWorkspace,
                               errors::Webhook, errors::Realtime, errors::Api, errors::Url, errors::Http,
                               errors::GrpcTransport, errors::GrpcStatusError, errors::Json, errors::Io>;

  // Each variant converts implicitly. The constructors and the copy, move and destruction are
  // defined in core_error.cpp: the variant's machinery for 21 alternatives is instantiated once
  // there instead of in every file that passes an error along.
  CoreError(errors::InvalidConfig v);  // NOLINT
  CoreError(errors::DeviceIdentity v);  // NOLINT
  CoreError(errors::SecureStorage v);  // NOLINT
  CoreError(errors::UnsupportedPlatform v);  // NOLINT
  CoreError(errors::Authentication v);  // NOLINT
  CoreError(errors::Protocol v);  // NOLINT
  CoreError(errors::ControlTerminated v);  // NOLINT
  CoreError(errors::Capture v);  // NOLINT
  CoreError(errors::Toolbox v);  // NOLINT
  CoreError(errors::AccountProfile v);  // NOLINT
  CoreError(errors::ApiDocument v);  // NOLINT
  CoreError(errors::ContentWorkspace v);  // NOLINT
  CoreError(errors::Webhook v);  // NOLINT
  CoreError(errors::Realtime v);  // NOLINT
  CoreError(errors::Api v);  // NOLINT
  CoreError(errors::Url v);  // NOLINT
  CoreError(errors::Http v);  // NOLINT
  CoreError(errors::GrpcTransport v);  // NOLINT
  CoreError(errors::GrpcStatusError v);  // NOLINT
  CoreError(errors::Json v);  // NOLINT
  CoreError(errors::Io v);  // NOLINT
  CoreError(const CoreError&);
  CoreError(CoreError&&) noexcept;
  CoreError& operator=(const CoreError&);
  CoreError& operator=(CoreError&&) noexcept;
  ~CoreError();

  // The six platform errors convert unchanged into their variant.
  CoreError(UrlError e);            // NOLINT
  CoreError(HttpError e);           // NOLINT
  CoreError(GrpcTransportError e);  // NOLINT
  CoreError(GrpcStatus s);          // NOLINT
  CoreError(json::Error e);         // NOLINT
  CoreError(IoError e);             // NOLINT

  static CoreError invalid_config(std::string m) { return errors::InvalidConfig{std::move(m)}; }
  static CoreError device_identity(std::string m) { return errors::DeviceIdentity{std::move(m)}; }
  static CoreError secure_storage(std::string m) { return errors::SecureStorage{std::move(m)}; }
  static CoreError unsupported_platform(std::string m) { return errors::UnsupportedPlatform{std::move(m)}; }
  static CoreError authentication(std::string m) { return errors::Authentication{std::move(m)}; }
  // An Authentication error that says the service has ended the session (auth::is_session_rejection).
  static CoreError session_ended(std::string m) { return errors::Authentication{std::move(m), true}; }
  static CoreError protocol(std::string m) { return errors::Protocol{std::move(m)}; }
  static CoreError control_terminated(std::string m) { return errors::ControlTerminated{std::move(m)}; }
  static CoreError capture(std::string m) { return errors::Capture{std::move(m)}; }
  // Builds Toolbox with an owned copy of the text.
  static CoreError toolbox(std::string_view text) { return errors::Toolbox{std::string(text)}; }
  static CoreError account_profile(std::string c, std::string m) { return errors::AccountProfile{std::move(c), std::move(m)}; }
  static CoreError api_document(std::string c, std::string m) { return errors::ApiDocument{std::move(c), std::move(m)}; }
  static CoreError content_workspace(std::string c, std::string m) { return errors::ContentWorkspace{std::move(c), std::move(m)}; }
  static CoreError webhook(std::string m) { return errors::Webhook{std::move(m)}; }
  static CoreError realtime(std::string c, std::string m, bool retryable) { return errors::Realtime{std::move(c), std::move(m), retryable}; }
  static CoreError api(std::uint16_t status, std::string c, std::string m, std::optional<boost::json::value> details = std::nullopt) {
    return errors::Api{status, std::move(c), std::move(m), std::move(details)};
  }
  static CoreError io(std::errc code, std::string message) { return IoError{std::make_error_code(code), std::move(message)}; }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v_); }
  template <class T> T* get_if() noexcept { return std::get_if<T>(&v_); }

  // The code of AccountProfile, ApiDocument, ContentWorkspace and Realtime, the service's code of
  // Api (even when empty); nothing for every other variant.
  std::optional<std::string_view> code() const noexcept;

  // A temporary network or server outage, as opposed to a real rejection.
  bool is_transient_network_failure() const noexcept;

  // The wrapped platform error of the last six variants, as its display text; nothing otherwise.
  std::optional<std::string> source() const;

  // The display text used in logs and in messages of snapshots, events and notifications.
  std::string display() const;

 private:
  Variant v_;
};

template <class T>
using CoreResult = Result<T, CoreError>;

}  // namespace vuru::core
