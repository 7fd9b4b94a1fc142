#pragma once
// Checksum algorithms of instrument frames.
