// The names of the adjustment page "RetargetAdjustPPG": its static
// parameters, the counted and numbered parameters the set-up adds from the
// target map, and the suffixes of the per-plane and per-chain parameters.
//
// A per-plane parameter is the plane's span node name followed by one of
// kPlaneSuffixes ("lFoot" + "Clamp" = "lFootClamp"); a per-chain parameter
// of a semi-free node is the node's name followed by one of kChainSuffixes.
// The numbered parameters are a prefix followed by the decimal index:
// "name" + plane index and "obj" + plane index (span node and rig object of
// a plane), "semiName" + k (the k-th semi-free node).
//
// Stored presets and saved scenes carry these texts, so they never change.
#pragma once

#include <cstdint>

namespace adjust_names {

constexpr const wchar_t* kPage = L"RetargetAdjustPPG";

// ------------------------------------------------------------ static parameters
constexpr const wchar_t* kInsertionFrame = L"InsertionFrame";
constexpr const wchar_t* kSpeed = L"Speed";
constexpr const wchar_t* kScale = L"Scale";
constexpr const wchar_t* kStride = L"Stride";
constexpr const wchar_t* kPing = L"Ping";
constexpr const wchar_t* kRotNodes = L"RotNodes";

// ------------------------------------------------------------ map parameters
constexpr const wchar_t* kNumPlanes = L"NumPlanes";
constexpr const wchar_t* kOffsetFeet = L"offsetFeet";
constexpr const wchar_t* kHipX = L"hipX";
constexpr const wchar_t* kHipY = L"hipY";
constexpr const wchar_t* kHipZ = L"hipZ";
constexpr const wchar_t* kNumSemiFree = L"NumSemiFree";

// Prefixes of the numbered parameters.
constexpr const wchar_t* kPlaneNamePrefix = L"name";
constexpr const wchar_t* kPlaneObjectPrefix = L"obj";
constexpr const wchar_t* kSemiNamePrefix = L"semiName";

// ------------------------------------------------------------ per plane
constexpr const wchar_t* kPlaneX = L"X";
constexpr const wchar_t* kPlaneY = L"Y";
constexpr const wchar_t* kPlaneZ = L"Z";
constexpr const wchar_t* kPlaneRoll = L"Roll";
constexpr const wchar_t* kPlaneStretch = L"Stretch";
constexpr const wchar_t* kPlaneClamp = L"Clamp";
constexpr const wchar_t* kPlaneFrame = L"Frame";
constexpr const wchar_t* kPlaneBlendBack = L"BlendBack";
constexpr const wchar_t* kPlaneFoot = L"Foot";
constexpr const wchar_t* const kPlaneSuffixes[] = {kPlaneX,     kPlaneY,     kPlaneZ,         kPlaneRoll, kPlaneStretch,
                                                   kPlaneClamp, kPlaneFrame, kPlaneBlendBack, kPlaneFoot};

// ------------------------------------------------------------ per semi-free chain
constexpr const wchar_t* kChainX = L"X";
constexpr const wchar_t* kChainY = L"Y";
constexpr const wchar_t* kChainZ = L"Z";
constexpr const wchar_t* kChainRX = L"RX";
constexpr const wchar_t* kChainRY = L"RY";
constexpr const wchar_t* kChainRZ = L"RZ";
constexpr const wchar_t* kChainOffsetChildren = L"offsetChildren";
constexpr const wchar_t* kChainAnchorTangentLength = L"AnchorTangentLength";
constexpr const wchar_t* kChainGoalTangentLength = L"GoalTangentLength";
constexpr const wchar_t* const kChainSuffixes[] = {kChainX,
                                                   kChainY,
                                                   kChainZ,
                                                   kChainRX,
                                                   kChainRY,
                                                   kChainRZ,
                                                   kChainOffsetChildren,
                                                   kChainAnchorTangentLength,
                                                   kChainGoalTangentLength};

// ------------------------------------------------------------ limits
// "Speed" (and "Scale") never go below this: a cached frame is the scene
// time times the speed, so the speed must stay positive.
constexpr double kMinimumSpeed = 0.01;

}  // namespace adjust_names
