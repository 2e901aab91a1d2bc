#pragma once

#include "Platform/FrontmostApplication.h"

// The application a test puts in front; counts the queries.
class FakeFrontmostApplication : public FrontmostApplication {
public:
    explicit FakeFrontmostApplication(std::optional<RunningApplication> app = std::nullopt) : app(std::move(app)) {}
    std::optional<RunningApplication> frontmostApplication() override {
        ++queries;
        return app;
    }

    std::optional<RunningApplication> app;
    int queries = 0;
};
