declare module 'spark-md5' {
  class ArrayBufferHasher {
    append(data: ArrayBuffer): this;
    end(raw?: boolean): string;
    reset(): this;
    destroy(): void;
  }
  const SparkMD5: {
    ArrayBuffer: typeof ArrayBufferHasher & { hash(data: ArrayBuffer, raw?: boolean): string };
  };
  export default SparkMD5;
}
