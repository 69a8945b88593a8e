#include <coursekit/response.h>

namespace coursekit {

RequestException::RequestException(Response response, int method_)
    : html(std::move(response)),
      method(method_),
      text(html.text),
      text_form_("Url: " + html.url + "\nMethod: " + (method == POST ? "Post" : "Get") +
                 "\nStatus: " + std::to_string(html.status_code)) {}

}  // namespace coursekit
