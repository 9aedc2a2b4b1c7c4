// Answering a GET for a stored file with byte ranges ("Range: bytes=a-b").
#pragma once

#include <string>

#include "platform/http/message.h"

namespace korvant::http {

// Sets "Accept-Ranges: bytes" and answers with body: 206 and the part for a
// single satisfiable byte range, 416 with "bytes */size" for one that lies
// outside the body, and 200 with the whole body for no header, several
// ranges or a header we do not understand (which a client must accept).
void ServeBytes(const Request& req, Response& res, std::string body);

}  // namespace korvant::http
