// The company information form: the operator's master data, written to
// data/config.json and held by the service object.
//
// Invariants:
//   1. Nothing is changed until every check has passed.
//   2. The file is replaced atomically (a temporary file renamed over it),
//      so a crash leaves either the old or the new configuration, never a
//      torn file.
//   3. The file write and the replacement of the held configuration happen
//      under the service lock together, so after concurrent saves the file
//      and the held record are the same one. If the write fails the held
//      configuration is unchanged.
#pragma once

#include <string>

#include "books/service.h"
#include "platform/error.h"
#include "platform/http/message.h"

namespace korvant::posting {

// The configuration file text: the keys in record order, two-space indent,
// no trailing newline.
std::string encodeCompanyConfig(const books::CompanyConfig& config);

// "/form/infomation": GET the form, POST saves the configuration.
http::Handler InfomationForm(books::ServiceHandler& service);

}  // namespace korvant::posting
