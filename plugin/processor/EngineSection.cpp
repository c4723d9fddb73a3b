/*
 * Creates and destroys engine instances in memory aligned to at least 64 bytes. Allocation and
 * release must use the same alignment value, so an instance is destroyed explicitly and its memory
 * handed to the matching aligned delete, not to a plain delete.
 */
#include "EngineSection.h"

#include <cstring>
#include <new>

namespace
{
constexpr std::align_val_t instanceAlignment { alignof (EngineInstance) > 64 ? alignof (EngineInstance) : 64 };
} // namespace

void EngineInstanceDeleter::operator() (EngineInstance* instance) const noexcept
{
    if (instance == nullptr)
        return;

    instance->~EngineInstance();
    ::operator delete (static_cast<void*> (instance), instanceAlignment);
}

EngineInstancePtr makeEngineInstance()
{
    auto* memory = ::operator new (sizeof (EngineInstance), instanceAlignment);
    std::memset (memory, 0, sizeof (EngineInstance));

    try
    {
        return EngineInstancePtr (new (memory) EngineInstance());
    }
    catch (...)
    {
        ::operator delete (memory, instanceAlignment);
        throw;
    }
}
