#pragma once

// Download of a Whisper model variant from the model hub into <base>/models/<repository>/.
//
//   auto folder = qm::whisper::ModelDownload::ensure(base, "openai_whisper-large-v3-v20240930_turbo", {}, {}, stop);
//   auto recognizer = qm::whisper::Recognizer::load(folder, options);
//
// A folder that an earlier download completed is returned without any network access.

#include "common/hub/HubClient.h"
#include "common/hub/RepositoryDownload.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qm::whisper {

struct ModelDownload {
    // The hub repository of a catalogue variant; a name that already reads "owner/name" is taken as it is.
    // Throws std::invalid_argument for anything else.
    static std::string repositoryFor(const std::string& variant);
    // What the engine reads: config.json, tokenizer.json, the weights (model.safetensors, else the index and its
    // shards) and, where present, preprocessor_config.json and generation_config.json. Throws hub::HubError
    // (BadResponse) when the repository lacks config, tokenizer or weights.
    static std::vector<hub::HubFile> selectFiles(const hub::RepoListing& listing);
    static std::filesystem::path folderFor(const std::filesystem::path& base, const std::string& repository);
    // The model folder, downloaded first unless complete. `repository` overrides the variant's repository.
    static std::filesystem::path ensure(const std::filesystem::path& base, const std::string& variant,
                                        const std::optional<std::string>& repository,
                                        const hub::RepositoryDownload::Progress& progress, std::stop_token stop,
                                        const hub::HubClientOptions& options = {});
};

} // namespace qm::whisper
