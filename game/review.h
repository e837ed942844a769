// The top-ten review screen with its start prompts.
#pragma once

void ShowTopTen(bool afterEntry);
