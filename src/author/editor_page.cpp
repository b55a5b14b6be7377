// Placeholder until the editor page is built with the web player.
#include "author/editor_page.h"

namespace cl::author {

bool editor_page(bool served, std::string& html, std::string& error) {
  html = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Copperline editor"
                     "</title></head><body data-mode=\"") +
         (served ? "served" : "standalone") + "\"><p>editor</p></body></html>";
  error.clear();
  return true;
}

}  // namespace cl::author
