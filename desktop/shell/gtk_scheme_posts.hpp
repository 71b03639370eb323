#pragma once
// The shell's end of the bridge's posts to the program's scheme (ipc_bridge_script.hpp): a call's
// post is held until the call's reply answers it, and the page's event poll is held until there
// are events. Everything here runs on the GTK thread unless a comment says otherwise.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vuru::desktop::shell {

// One post, held until answered. Owned through a shared pointer by whatever will answer it.
class HeldPost {
 public:
  // `allowed_origin`, when not empty, may read the answer across origins (the development server).
  HeldPost(WebKitURISchemeRequest* request, std::string allowed_origin);
  // On any thread: a post never answered is refused on the GTK thread, so that the page's request
  // ends with an error instead of staying open.
  ~HeldPost();
  HeldPost(const HeldPost&) = delete;
  HeldPost& operator=(const HeldPost&) = delete;

  // Answers with `json` as the body; only the first answer counts.
  void answer(const std::string& json);

 private:
  WebKitURISchemeRequest* request_;
  std::string allowed_origin_;
};

// The posted text, at most kMaxIpcCallBytes; nothing (with the reason logged) when it is missing,
// cannot be read or is longer.
std::optional<std::string> read_posted_text(WebKitURISchemeRequest* request);

// Ends a post that is not taken, with an error the page sees as a failed request.
void refuse_post(WebKitURISchemeRequest* request);

// Events for the page, queued until its bridge's poll is held, then sent together as one JSON
// array of [event, payload] entries, in the order they came.
class EventPoll {
 public:
  // A newer poll replaces the held one, which is answered with no events.
  void hold(std::shared_ptr<HeldPost> poll);
  // `entry` is the JSON text of one [event, payload] entry.
  void push(std::string entry);
  // A new document: its bridge polls afresh, and the old document's events are dropped.
  void clear();

 private:
  void flush();

  std::shared_ptr<HeldPost> poll_;
  std::vector<std::string> queued_;
};

}  // namespace vuru::desktop::shell
