#pragma once
// One fake service for a whole test suite, trusted by the shell's own HTTP
// clients while the suite runs. Derive the suite's fixture from it:
//
//   class MyTest : public testing::FakeServiceSuite<MyTest> { ... };
//
// service() is valid from SetUpTestSuite to TearDownTestSuite.
#include <gtest/gtest.h>

#include <memory>

#include "network/network.h"
#include "support/fake_service.h"

namespace folivox::testing {

template <typename Suite>
class FakeServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = FakeService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    holder() = std::make_unique<FakeService>(std::move(*started));
    ASSERT_TRUE(network::set_extra_trust(holder()->ca_file()).has_value());
  }
  static void TearDownTestSuite() {
    (void)network::set_extra_trust({});
    holder().reset();
  }
  static FakeService& service() { return *holder(); }

 private:
  static std::unique_ptr<FakeService>& holder() {
    static std::unique_ptr<FakeService> service;
    return service;
  }
};

}  // namespace folivox::testing
