// An environment held in memory, for in-process calls of the core: the
// tests' and the fuzz targets' one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace fqtest {

class FakeEnvironment final : public fq::Environment {
 public:
  std::map<std::string, std::string> vars;

  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> entries() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }
};

}  // namespace fqtest
