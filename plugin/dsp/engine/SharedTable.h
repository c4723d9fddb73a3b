#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vorel
{
// A read-only table that depends only on a size or a sample rate, built once and shared by every
// caller of the same call site that asks for the same key while any of them holds it: the two
// renderers of a plug-in instance and the instances of a process share one copy instead of one
// each. build () returns the table's values. Called from prepare (may allocate and lock); the
// holder only reads the table afterwards, so the audio thread touches neither lock nor map.
template <typename Value, typename Build>
std::shared_ptr<const std::vector<Value>> sharedTable (double key, Build&& build)
{
    static std::mutex lock;
    static std::map<double, std::weak_ptr<const std::vector<Value>>> tables;

    const std::lock_guard<std::mutex> guard (lock);
    auto& entry = tables[key];
    if (auto table = entry.lock())
        return table;
    auto table = std::make_shared<const std::vector<Value>> (build());
    entry = table;
    return table;
}
} // namespace vorel
