// korvant-passwd: reads a password on standard input (one line; a trailing
// line feed is dropped) and prints its bcrypt hash at cost 12. The password
// is never printed or logged.
#include <iostream>
#include <string>

#include "platform/bcrypt.h"

int main() {
  constexpr int kCost = 12;
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::cerr << "korvant-passwd: empty password\n";
    return 1;
  }
  auto hash = korvant::BcryptHash(password, kCost);
  if (!hash.ok()) {
    std::cerr << "korvant-passwd: " << hash.error().message() << "\n";
    return 1;
  }
  std::cout << hash.value() << "\n";
  return 0;
}
