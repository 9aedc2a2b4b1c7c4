// What every handler factory of the web layer receives: the one service
// object and the session table.
#pragma once

#include "books/service.h"
#include "web/sessions.h"

namespace korvant::web {

struct WebContext {
  books::ServiceHandler& service;
  SessionTable& sessions;
};

}  // namespace korvant::web
