// GET /api/alerts: one row per start-up alert, in list order.
#pragma once

#include "books/service.h"
#include "platform/http/message.h"

namespace korvant::web {

http::Handler GetAlerts(books::ServiceHandler& service);

}  // namespace korvant::web
