/*
 * Keeps the login tokens each page document signed in and, when a page is ended, moves its whole
 * list out under the lock and then logs the tokens out one by one with the lock released, so a
 * second call finds nothing left to end.
 */
#include "commands/document_sessions.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "auth/login.h"

namespace kestrane::commands {

bool DocumentSessions::record(DocumentId document, std::string token, const std::function<bool()>& document_open) {
  std::lock_guard lock(mutex_);
  if (!document_open()) return false;
  tokens_[document].push_back(std::move(token));
  return true;
}

void DocumentSessions::forget(std::string_view token) {
  std::lock_guard lock(mutex_);
  for (auto entry = tokens_.begin(); entry != tokens_.end();) {
    std::erase(entry->second, token);
    // A document whose last token is forgotten loses its entry too; the loop goes on from the
    // iterator erase returns, as the erased one is no longer valid.
    entry = entry->second.empty() ? tokens_.erase(entry) : std::next(entry);
  }
}

std::vector<std::string> DocumentSessions::take(DocumentId document) {
  std::lock_guard lock(mutex_);
  const auto entry = tokens_.find(document);
  if (entry == tokens_.end()) return {};
  std::vector<std::string> tokens = std::move(entry->second);
  tokens_.erase(entry);
  return tokens;
}

void end_document_sessions(DocumentSessions& sessions, auth::SessionContext& context, DocumentId document) {
  for (const std::string& token : sessions.take(document)) {
    if (auto ended = auth::logout_user(context, token); !ended) {
      spdlog::error("the session signed in by closed page {} could not be ended: {}", document,
                    auth::auth_error_text(ended.error()));
    }
  }
}

}  // namespace kestrane::commands
