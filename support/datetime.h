// Placeholder: filled by its own family.
#pragma once
