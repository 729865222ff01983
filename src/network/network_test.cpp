/*
 * Covers the write-once policy alone, the stored preference alone, and then the start-up step that
 * joins them. A test that needs a policy makes its own, because the process-wide cell can be set
 * only once and would tie the tests to their order.
 */
#include "network/network.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "storage/storage.h"
#include "support/temp_dir.h"

namespace folivox::network {
namespace {

TEST(ProxyPolicy, IsWrittenOnceAndKeepsTheFirstValue) {
  ProxyPolicy policy;
  EXPECT_EQ(policy.get(), std::nullopt);
  ASSERT_TRUE(policy.set(true).has_value());
  auto again = policy.set(false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, kNetworkAlreadyInitialized);
  EXPECT_EQ(again.error().message, "Network policy is already initialized.");
  EXPECT_FALSE(again.error().retryable);
  EXPECT_EQ(policy.get(), true);
}

TEST(ProxyPolicy, ConcurrentSettersOneWins) {
  ProxyPolicy policy;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while threads run; policy and won outlive
    // the threads thanks to the joins below.
    threads.emplace_back([&, i] {
      if (policy.set(i % 2 == 0)) ++won;
    });
  }
  for (auto& t : threads) t.join();
  // Which value wins depends on timing, so only the number of successes and the presence of a
  // value are checked.
  EXPECT_EQ(won.load(), 1);
  EXPECT_TRUE(policy.get().has_value());
}

TEST(NetworkPreference, StoredValues) {
  struct Case {
    const char* stored;  // JSON text, nullptr: no row
    std::optional<bool> expected;  // none: NETWORK_SETTINGS_INVALID
  };
  const Case cases[] = {
      {nullptr, false}, {"true", true}, {"false", false}, {"\"true\"", std::nullopt},
      {"1", std::nullopt}, {"null", std::nullopt}, {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps the nullptr case without a row, whatever its place in
    // the table.
    testing::TempDir dir;
    storage::StorageState state(dir.path());
    if (c.stored) {
      ASSERT_TRUE(storage::set_app_setting(state, kIgnoreSystemProxyKey, nlohmann::json::parse(c.stored)));
    }
    auto read = read_network_preference(state);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << (c.stored ? c.stored : "absent") << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read.has_value()) << c.stored;
      EXPECT_EQ(read.error().code, kNetworkSettingsInvalid);
      EXPECT_EQ(read.error().message, "Invalid network preference.");
      EXPECT_FALSE(read.error().retryable);
    }
  }
}

TEST(NetworkPreference, InitializeSetsThePolicyOrLeavesItUnset) {
  testing::TempDir dir;
  storage::StorageState state(dir.path());
  // The number 7 is no boolean, so initialize_network_policy returns before it calls set.
  ASSERT_TRUE(storage::set_app_setting(state, kIgnoreSystemProxyKey, 7));
  ProxyPolicy policy;
  auto failed = initialize_network_policy(state, policy);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, kNetworkSettingsInvalid);
  EXPECT_EQ(policy.get(), std::nullopt);

  ASSERT_TRUE(storage::set_app_setting(state, kIgnoreSystemProxyKey, true));
  // The failed attempt did not use up the cell, so the same policy can still be set once.
  ASSERT_TRUE(initialize_network_policy(state, policy).has_value());
  EXPECT_EQ(policy.get(), true);
  EXPECT_EQ(initialize_network_policy(state, policy).error().code, kNetworkAlreadyInitialized);
}

}  // namespace
}  // namespace folivox::network
