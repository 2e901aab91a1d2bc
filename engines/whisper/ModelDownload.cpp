#include "whisper/ModelDownload.h"

#include <regex>
#include <stdexcept>

namespace qm::whisper {
namespace fs = std::filesystem;

std::string ModelDownload::repositoryFor(const std::string& variant) {
    if (variant == "distil-whisper_distil-large-v3_turbo") {
        return "distil-whisper/distil-large-v3";
    }
    if (variant == "openai_whisper-large-v3-v20240930_turbo") {
        return "openai/whisper-large-v3-turbo";
    }
    if (variant == "openai_whisper-large-v3-v20240930") {
        return "openai/whisper-large-v3";
    }
    if (hub::HubClient::isSafeRepoName(variant)) {
        return variant;
    }
    throw std::invalid_argument("unknown Whisper model variant: " + variant);
}

std::vector<hub::HubFile> ModelDownload::selectFiles(const hub::RepoListing& listing) {
    std::vector<hub::HubFile> files;
    const auto take = [&](const std::string& path) {
        if (const auto* f = listing.find(path)) {
            files.push_back(*f);
            return true;
        }
        return false;
    };
    const auto require = [&](const std::string& path) {
        if (!take(path)) {
            throw hub::HubError(hub::HubError::Kind::BadResponse,
                                listing.repo + " has no " + path + "; it is not a Whisper model");
        }
    };
    require("config.json");
    require("tokenizer.json");
    take("preprocessor_config.json");
    take("generation_config.json");
    // Repositories also carry fp32 copies and other formats; the engine reads the one safetensors checkpoint.
    if (!take("model.safetensors")) {
        require("model.safetensors.index.json");
        static const std::regex shard(R"(model-\d{5}-of-\d{5}\.safetensors)");
        for (const auto& f : listing.files) {
            if (std::regex_match(f.path, shard)) {
                files.push_back(f);
            }
        }
    }
    return files;
}

fs::path ModelDownload::folderFor(const fs::path& base, const std::string& repository) {
    if (!hub::HubClient::isSafeRepoName(repository)) {
        throw std::invalid_argument("not a repository name: " + repository);
    }
    return base / "models" / repository;
}

fs::path ModelDownload::ensure(const fs::path& base, const std::string& variant,
                               const std::optional<std::string>& repository,
                               const hub::RepositoryDownload::Progress& progress, std::stop_token stop,
                               const hub::HubClientOptions& options) {
    const std::string repo = repository ? *repository : repositoryFor(variant);
    const fs::path folder = folderFor(base, repo);
    if (!hub::RepositoryDownload::isComplete(folder)) {
        hub::RepositoryDownload::run(hub::HubClient(options), {repo, "main", &ModelDownload::selectFiles}, folder,
                                     progress, stop);
    }
    return folder;
}

} // namespace qm::whisper
