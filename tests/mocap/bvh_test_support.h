// Shared by the BVH tests: the real recordings, whole-file reads, and a
// forward-kinematics computation written directly from a file's text (a
// plain token parser and 3 x 3 matrices in double precision), independent of
// the reader under test.
#pragma once

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bvhtest {

inline std::string cmuWalk() { return "/usr/share/assimp/models/BVH/01_01.bvh"; }
inline std::string cmuLongWalk() { return "/usr/share/assimp/models/BVH/01_03.bvh"; }
inline std::string boxingToes() { return "/usr/share/assimp/models/BVH/Boxing_Toes.bvh"; }
inline std::string sinusoidal() { return std::string(TAVRO_TESTDATA_DIR) + "/bvh/sinusoidal_xyz_noendsite.bvh"; }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string writeTemp(const std::string& name, const std::string& text) {
    const std::string path = std::string(TAVRO_BINARY_DIR) + "/tests/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct Mat3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

inline Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    return r;
}

// Column-vector rotation about axis 0, 1 or 2 by degrees.
inline Mat3 axisRotation(int axis, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    Mat3 r;
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r.m[i][i] = c;
    r.m[i][j] = -s;
    r.m[j][i] = s;
    r.m[j][j] = c;
    return r;
}

struct FkJoint {
    std::string name;
    int parent = -1;
    double offset[3] = {0, 0, 0};
    double endSite[3] = {0, 0, 0};
    std::vector<std::string> channels;
};

// The file as the format describes it: joints in file order, the frames'
// values line by line.
struct FkFile {
    std::vector<FkJoint> joints;
    std::vector<std::vector<double>> frames;
    int declaredFrames = 0;

    explicit FkFile(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        std::vector<int> open;  // joint index per open brace, -1 for an End Site
        int pendingParent = -1;
        bool endSite = false;
        while (in >> word) {
            if (word == "ROOT" || word == "JOINT") {
                FkJoint j;
                in >> j.name;
                j.parent = pendingParent;
                joints.push_back(j);
                endSite = false;
            } else if (word == "End") {
                in >> word;  // Site
                endSite = true;
            } else if (word == "{") {
                open.push_back(endSite ? -1 : static_cast<int>(joints.size()) - 1);
                pendingParent = open.back() >= 0 ? open.back() : pendingParent;
            } else if (word == "}") {
                open.pop_back();
                endSite = false;
                pendingParent = -1;
                for (auto it = open.rbegin(); it != open.rend(); ++it)
                    if (*it >= 0) {
                        pendingParent = *it;
                        break;
                    }
            } else if (word == "OFFSET") {
                double o[3];
                in >> o[0] >> o[1] >> o[2];
                for (int k = 0; k < 3; ++k)
                    (endSite ? joints.back().endSite : joints.back().offset)[k] = o[k];
            } else if (word == "CHANNELS") {
                int n;
                in >> n;
                joints.back().channels.resize(static_cast<size_t>(n));
                for (auto& c : joints.back().channels)
                    in >> c;
            } else if (word == "MOTION") {
                break;
            }
        }
        in >> word >> declaredFrames;  // Frames: n
        in >> word >> word >> word;    // Frame Time: t
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream values(line);
            std::vector<double> row;
            double v;
            while (values >> v)
                row.push_back(v);
            if (!row.empty())
                frames.push_back(row);
        }
    }

    // The joint's translation at frame f: its position channels, else OFFSET.
    std::vector<double> translation(size_t j, size_t f) const {
        size_t at = 0;
        for (size_t k = 0; k < j; ++k)
            at += joints[k].channels.size();
        std::vector<double> t(joints[j].offset, joints[j].offset + 3);
        for (const std::string& c : joints[j].channels) {
            const double v = frames.at(f).at(at++);
            if (c.substr(1) == "position")
                t[static_cast<size_t>(c[0] - 'X')] = v;
        }
        return t;
    }

    // The longest bone: per joint the average frame-0 translation of its
    // children, or its End Site offset when it has none.
    double longestBone() const {
        double longest = 0;
        for (size_t j = 0; j < joints.size(); ++j) {
            double sum[3] = {0, 0, 0};
            int children = 0;
            for (size_t c = 0; c < joints.size(); ++c)
                if (joints[c].parent == static_cast<int>(j)) {
                    const std::vector<double> t = translation(c, 0);
                    for (int k = 0; k < 3; ++k)
                        sum[k] += t[static_cast<size_t>(k)];
                    ++children;
                }
            const double* tip = joints[j].endSite;
            double average[3];
            if (children > 0) {
                for (int k = 0; k < 3; ++k)
                    average[k] = sum[k] / children;
                tip = average;
            }
            longest = std::max(longest, std::sqrt(tip[0] * tip[0] + tip[1] * tip[1] + tip[2] * tip[2]));
        }
        return longest;
    }

    // Global joint positions at frame f: each joint's matrix is its
    // translation (the position channels, else OFFSET) times the rotation
    // channels in file order, the first listed outermost.
    std::vector<std::vector<double>> globalPositions(size_t f) const {
        const std::vector<double>& row = frames.at(f);
        size_t at = 0;
        std::vector<Mat3> rot(joints.size());
        std::vector<std::vector<double>> pos(joints.size(), std::vector<double>(3, 0.0));
        for (size_t j = 0; j < joints.size(); ++j) {
            const FkJoint& joint = joints[j];
            double t[3] = {joint.offset[0], joint.offset[1], joint.offset[2]};
            Mat3 r;
            for (const std::string& c : joint.channels) {
                const double v = row.at(at++);
                const int axis = c[0] - 'X';
                if (c.substr(1) == "position")
                    t[axis] = v;
                else
                    r = mul(r, axisRotation(axis, v));
            }
            if (joint.parent < 0) {
                rot[j] = r;
                for (int k = 0; k < 3; ++k)
                    pos[j][static_cast<size_t>(k)] = t[k];
            } else {
                const size_t p = static_cast<size_t>(joint.parent);
                rot[j] = mul(rot[p], r);
                for (int k = 0; k < 3; ++k) {
                    double s = pos[p][static_cast<size_t>(k)];
                    for (int l = 0; l < 3; ++l)
                        s += rot[p].m[k][l] * t[l];
                    pos[j][static_cast<size_t>(k)] = s;
                }
            }
        }
        return pos;
    }
};

}  // namespace bvhtest
