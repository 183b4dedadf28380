/*
 * Holds the one explicit instantiation that the header's extern template declaration refers to.
 */
#include "minecraft/api/quilt_api.hpp"

#include "minecraft/api/loader_meta_api_impl.hpp"

template class minecraft::api::loader_meta_api::LoaderMetaApi<minecraft::api::quilt_api::QuiltApiFlavor>;
