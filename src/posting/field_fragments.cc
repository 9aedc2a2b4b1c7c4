// The field fragments the purchase and sale forms swap in when a radio
// button changes: the VAT account picker and the asset account pickers.
#include "posting/event_forms.h"
#include "posting/form_support.h"

namespace korvant::posting {
namespace {

http::Handler fieldHandler(const char* handler, const char* name) {
  return [handler, name](http::Request&, http::Response& res) { serveField(handler, name, res); };
}

}  // namespace

http::Handler FieldMoms() { return fieldHandler("FieldMoms", "templates/field/moms.html"); }
http::Handler FieldLongTermYes() {
  return fieldHandler("FieldLongTermYes", "templates/field/longterm_yes.html");
}
http::Handler FieldLongTermNo() {
  return fieldHandler("FieldLongTermNo", "templates/field/longterm_no.html");
}
http::Handler FieldShortMaterial() {
  return fieldHandler("FieldShortMaterial", "templates/field/shortermmaterial.html");
}
http::Handler FieldShortImmaterial() {
  return fieldHandler("FieldShortImmaterial", "templates/field/shortermimaterial.html");
}
http::Handler FieldLongMaterial() {
  return fieldHandler("FieldLongMaterial", "templates/field/longtermmaterial.html");
}
http::Handler FieldLongImmaterial() {
  return fieldHandler("FieldLongImmaterial", "templates/field/longtermimaterial.html");
}

}  // namespace korvant::posting
