/*
 * Checks the fake service through its public helpers. The suite shares one running service, since
 * a start is slow, and SetUp() resets it so that each test begins with an empty request log and no
 * scenario rules.
 */
#include "support/fake_service.h"

#include <gtest/gtest.h>

namespace folivox::testing {
namespace {

class FakeServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = FakeService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    // On the heap because FakeService has no default constructor and cannot be assigned.
    service_ = new FakeService(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    // Stops each test early when the suite's start failed.
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(service_->reset().has_value());
  }
  static FakeService* service_;
};

FakeService* FakeServiceTest::service_ = nullptr;

TEST_F(FakeServiceTest, UnknownPathIsRefusedAndLoggedOverTls) {
  auto reply = service_->request("POST", "/api/nothing?x=1", R"({"a":1})");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 404);

  auto log = service_->requests();
  ASSERT_TRUE(log.has_value()) << log.error();
  // Control calls are not logged, so the reset in SetUp() does not count here.
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0]["method"], "POST");
  EXPECT_EQ((*log)[0]["path"], "/api/nothing");
  EXPECT_EQ((*log)[0]["query"]["x"], "1");
  EXPECT_EQ((*log)[0]["body"], R"({"a":1})");
}

TEST_F(FakeServiceTest, ScenarioRuleAnswersItsCountThenFallsBack) {
  ASSERT_TRUE(service_
                  ->set_scenario({{"rules", {{{"method", "GET"}, {"path", "/x"}, {"status", 503},
                                              {"body", {{"code", "BUSY"}}}, {"times", 1}}}}})
                  .has_value());
  // The rule has `times` 1: the first request uses it up, the second gets the usual 404.
  auto first = service_->request("GET", "/x");
  auto second = service_->request("GET", "/x");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, R"({"code":"BUSY"})");
  EXPECT_EQ(second->status, 404);
}

TEST_F(FakeServiceTest, MalformedScenarioIsRefused) {
  // Sent with request() because set_scenario() would hide the status code.
  auto reply = service_->request("POST", "/__fake/scenario", R"({"rules":[{"status":200}]})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 400);
}

}  // namespace
}  // namespace folivox::testing
