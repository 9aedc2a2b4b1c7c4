// Embedded ctemplate templates. Every file under templates/ is loaded into the
// template cache once at start-up; each template starts with
// {{%AUTOESCAPE context="HTML"}} (or "CSS"/"JSON") so inserted values are
// escaped for where they land. {{X:none}} inserts trusted HTML.
#pragma once

#include <ctemplate/template.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace korvant {

using TemplateDict = ctemplate::TemplateDictionary;

// Parses every embedded template into the cache. Returns the names of those
// that failed to parse (each also logged); rendering one of them fails.
std::vector<std::string> LoadTemplates();

// Renders a cached template; fails with "template <name> did not parse" when
// the template is missing or broken.
Result<std::string> RenderTemplate(const std::string& name, const TemplateDict& dict);

// Parses text under name into the cache (tests use it for broken templates).
bool ParseTemplate(const std::string& name, const std::string& text);

}  // namespace korvant
