// Board control for the light sensor, the speaker and the status lights: the ambient light at
// the sensor, what the speaker played, and their sections of GET /status. Also attaches the
// light sensor to the I2C bus and points the speaker's recording at <data>/board/audio.wav.
#pragma once

void audio_light_routes_add();
