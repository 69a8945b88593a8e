#include <coursekit/response.h>

#include "UrlText.h"

namespace coursekit {

RequestException::RequestException(Response response, int method_)
    : html(std::move(response)),
      method(method_),
      text(html.text),
      // the record keeps the URL whole; its text, which logs show, masks a URL's password
      text_form_("Url: " + url_for_log(html.url) + "\nMethod: " + (method == POST ? "Post" : "Get") +
                 "\nStatus: " + std::to_string(html.status_code)) {}

}  // namespace coursekit
