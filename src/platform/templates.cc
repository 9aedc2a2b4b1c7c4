/*
 * Parses the embedded .html, .css and .js files under templates/ into ctemplate's default cache.
 * Each name whose last parse failed is recorded in a mutex-guarded set. RenderTemplate checks that
 * set and refuses a broken template by name before asking the cache to expand it.
 */
#include "platform/templates.h"

#include <mutex>
#include <set>

#include <ctemplate/template_cache.h>

#include "platform/embedded.h"
#include "platform/log.h"

namespace korvant {
namespace {

std::mutex& brokenMu() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& broken() {
  static std::set<std::string> names;
  return names;
}

bool isTemplateName(std::string_view name) {
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  return ends(".html") || ends(".css") || ends(".js");
}

}  // namespace

bool ParseTemplate(const std::string& name, const std::string& text) {
  // The cache refuses a key it already holds; replace it instead, so loading
  // twice (tests) does not mark every template broken.
  ctemplate::mutable_default_template_cache()->Delete(name);
  bool ok = ctemplate::StringToTemplateCache(name, text, ctemplate::DO_NOT_STRIP);
  // The set is updated after every parse, so a later successful parse of the same name clears an
  // earlier failure.
  std::lock_guard<std::mutex> lock(brokenMu());
  if (ok) {
    broken().erase(name);
  } else {
    broken().insert(name);
  }
  return ok;
}

std::vector<std::string> LoadTemplates() {
  std::vector<std::string> failed;
  for (std::string_view name : ListEmbedded("templates/")) {
    if (!isTemplateName(name)) continue;
    auto text = ReadEmbedded(name);
    if (!ParseTemplate(std::string(name), std::string(*text))) {
      LOG_ERROR("template parse error: {}", name);
      failed.emplace_back(name);
    }
  }
  return failed;
}

Result<std::string> RenderTemplate(const std::string& name, const TemplateDict& dict) {
  {
    std::lock_guard<std::mutex> lock(brokenMu());
    if (broken().count(name)) return Error("template " + name + " did not parse");
  }
  std::string out;
  // Expansion can still fail for a name that was never loaded, which gets the same message.
  if (!ctemplate::ExpandTemplate(name, ctemplate::DO_NOT_STRIP, &dict, &out)) {
    return Error("template " + name + " did not parse");
  }
  return out;
}

}  // namespace korvant
