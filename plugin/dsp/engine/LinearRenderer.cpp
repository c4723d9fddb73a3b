#include "LinearRenderer.h"

namespace vorel
{
LinearRenderer::~LinearRenderer() = default;
} // namespace vorel
