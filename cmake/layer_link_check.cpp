// SPDX-License-Identifier: Apache-2.0
// The entry of the layer link checks: each links one layer's objects with
// those of the layers below it and nothing else, so a call that reaches up a
// layer is an undefined reference at build time.
int main() { return 0; }
