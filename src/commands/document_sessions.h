#pragma once

// Which page signed in which login session.
//
// The front-end keeps its session token only in the memory of the page that signed in: a reload or a navigation
// begins signed out, and no other page ever learns the token. Once that page's document closes (reload, navigation,
// the window closed, the bridge's page socket gone), nobody can present the token again, so its session, with the
// RF work, the automatic session, the realtime subscribers and the inspection collection it holds, is ended at once
// as a sign-out would end it, instead of lingering for the rest of its eight hours.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/session.h"

namespace kestrane::commands {

// The shell's id of a page document (0 is "no document").
using DocumentId = std::uint64_t;

// The tokens each open page signed in. Thread-safe; its lock is held only for its own map and the open check of
// `record`, never while a session is ended.
class DocumentSessions {
 public:
  // Records that the page `document` signed in the session `token`. `document_open` is asked under the registry's
  // lock: when it answers false (the page has closed meanwhile, or the call came from no open page) nothing is
  // recorded and false is returned, and the caller ends the session itself. Paired with a closed hook that calls
  // `take` after the document reads as closed, no session can slip between the two.
  bool record(DocumentId document, std::string token, const std::function<bool()>& document_open);

  // Forgets `token`, whichever page signed it in (its session ended by sign-out).
  void forget(std::string_view token);

  // Removes and returns the tokens that `document` signed in, oldest first; none for an unknown document.
  std::vector<std::string> take(DocumentId document);

 private:
  std::mutex mutex_;
  std::map<DocumentId, std::vector<std::string>> tokens_;
};

// Ends every session that the page `document` signed in, each exactly as a sign-out does (removed from the session
// map, then what the token owned released in the fixed order). A session that has already ended costs nothing. A
// session that cannot be ended (its map lock poisoned) is logged and left; nothing is reported to the caller, which
// is the door closing a page.
void end_document_sessions(DocumentSessions& sessions, auth::SessionContext& context, DocumentId document);

}  // namespace kestrane::commands
