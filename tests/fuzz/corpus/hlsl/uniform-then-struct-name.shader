struct V { float4 pos; };
uniform float View V main() { return (V)0; }
