#pragma once

// One stereo sample as the engine's band stages pass it around. In mono the right sample is 0.
struct StereoPair
{
    double left = 0.0;
    double right = 0.0;
};

// Where a band acts in the stereo image, in the order of its "channel" choices.
enum Placement
{
    stereoPlacement,
    midPlacement,
    sidePlacement,
    leftPlacement,
    rightPlacement
};
