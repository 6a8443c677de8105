// Test support for structures: points the data roots at a scratch folder
// (installation paths 1 and 2) and the project's own data (path 3), writes
// small structure and base files, and reads the host log.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "kvo/host.h"
#include "kvo/kvo.h"

class StructureDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        const KVO::Application app;
        m_scratch = std::filesystem::path(testing::TempDir()) /
                    ("structures_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(m_scratch);
        std::filesystem::create_directories(m_scratch);
        for (int kind = 1; kind <= 3; ++kind)
            m_old[kind - 1] = app.GetInstallationPath(kind);
        KVO::Host::SetInstallationPath(1, KVO::CString::FromUtf8(m_scratch.string()));
        KVO::Host::SetInstallationPath(2, KVO::CString::FromUtf8(m_scratch.string()));
        KVO::Host::SetInstallationPath(3, KVO::CString::FromUtf8(TAVRO_SOURCE_DIR "/data"));
        resetDataRoots();
        KVO::Host::ResetSession();
    }
    void TearDown() override {
        for (int kind = 1; kind <= 3; ++kind)
            KVO::Host::SetInstallationPath(kind, m_old[kind - 1]);
        resetDataRoots();
        std::filesystem::remove_all(m_scratch);
    }

    // A file under the scratch data folder, e.g. "Structures/A.structure".
    void writeDataFile(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p = m_scratch / "Addons" / "Vorantis" / "Data" / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // The texts logged at a severity since the session was reset.
    static std::vector<std::wstring> logged(int32_t severity) {
        std::vector<std::wstring> out;
        for (const KVO::Host::LogEntry& e : KVO::Host::Log())
            if (e.severity == severity)
                out.push_back(e.text.Wide());
        return out;
    }

    std::filesystem::path m_scratch;
    KVO::CString m_old[3];
};
