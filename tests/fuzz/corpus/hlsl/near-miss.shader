uniform float4 a = {1, 2;
struct S { float x : ; };
sampler_state s { Filter = Nope; 
float4 main(S s) : TARGET { return s.x